// The operating-system services the rest of the program uses. Everything
// above this layer is OS-independent; posix.cpp implements it for Linux and
// windows.cpp for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "util/result.h"

namespace pixlane::platform {

// The processors this process may run on (its CPU affinity, and on Linux
// the CPU-time quota of its control groups); 0 when the OS cannot tell.
unsigned processor_count();

// "<system message> (os error <code>)", the program's form of an OS error.
std::string os_error_text(int error_code);

// Why a name that holds no regular file (a FIFO, a device, a folder) is not
// read: every read of a file's contents opens only regular files.
inline constexpr const char* kNotRegularFileText = "通常のファイルではない";

// --- threads -------------------------------------------------------------

// Gives the calling thread a label (what diagnostics and results report) and
// an OS thread name: the label, or where the OS keeps fewer characters than
// the label has (Linux: 15 bytes) `short_name`, which then should fit.
void set_current_thread_name(const std::string& label, const std::string& short_name = {});

// The calling thread's label: its name if it has one, "main" for the main
// thread, else "ThreadId(<n>)".
std::string current_thread_label();

// Runs fn on a new thread with the given stack size and waits for it.
// False when the thread could not be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// --- files ---------------------------------------------------------------

std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// File times as FILETIME values (100 ns units since 1601-01-01 UTC), the
// program's neutral representation.
struct CapturedTimes {
    std::uint64_t creation = 0;
    std::uint64_t last_access = 0;
    std::uint64_t last_write = 0;
};

std::optional<CapturedTimes> read_file_times(const std::filesystem::path& path);
std::uint64_t now_as_filetime();

// Sets access and write times; false on failure.
bool set_access_and_write_times(const std::filesystem::path& path, std::uint64_t accessed, std::uint64_t modified);

// Sets the creation time. Linux file systems offer no way to set a file's
// birth time, so this is a no-op there that reports false.
bool set_creation_time(const std::filesystem::path& path, std::uint64_t created);

// One entry of a folder: its path (the folder's path as given, joined with
// the entry's name), whether it is a link (not followed), and what it names
// (links followed), looked at while listing; none when that look failed.
struct FolderEntry {
    std::filesystem::path path;
    bool is_link = false;
    std::optional<FileInfo> info;
};

// A folder's entries, and which folder was listed: a folder swapped for
// another (or for a link) after it was looked at has another identity.
struct FolderListing {
    std::optional<FileIdentity> identity;  // none when the folder could not be opened
    std::vector<FolderEntry> entries;
};

// A folder's entries, read in full at once so that a deep walk does not hold
// a handle per level; "." and ".." left out. An error ends the listing and
// what was read is kept; an entry that cannot be examined is left out.
FolderListing list_folder(const std::filesystem::path& folder);

// The path is longer than the system's calls take (PATH_MAX bytes with the
// terminating zero on POSIX; 32,767 characters in the long form on Windows):
// nothing can be opened by it.
bool exceeds_path_limit(const std::filesystem::path& path);

// Creates a folder and its missing parents; an existing folder is fine.
Status create_directories(const std::filesystem::path& path);

// Moves `from` onto `to` in one atomic rename, replacing `to` if it exists.
// Returns the OS error code (for os_error_text) on failure.
std::optional<int> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Same, but fails instead of replacing an existing `to`.
std::optional<int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// On Windows both renames write through: they are on the disk when they
// return, which stands in for sync_folder there.

// WritableFile::sync_data for a file already closed, opened again by its
// path (a link there is not followed).
Status sync_file_data(const std::filesystem::path& path);

// Makes a folder's entries durable: names created in it or renamed into it
// survive a power cut. Windows has no such call (see the renames above);
// there it does nothing and succeeds.
Status sync_folder(const std::filesystem::path& folder);

bool remove_file(const std::filesystem::path& path);

// Gives `to` the extended attributes of `from`, POSIX ACLs among them (on
// Windows: its access control list). Every attribute the process can read
// is reproduced, or the error says which one could not be and why; `to`
// loses those `from` has not (an ACL it inherited from its folder) as far
// as it may. Links are not followed.
Status copy_extended_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

// True when something (a file, folder or link) exists at the path.
bool exists_no_follow(const std::filesystem::path& path);

// Reads a whole file; errors carry os_error_text.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads at most `max_bytes` from the start of a file in one read.
std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// An open file as the OS hands it out: a descriptor, or a Windows handle.
#ifdef _WIN32
using NativeFile = void*;
inline const NativeFile kNoFile = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
#endif

// A file opened for writing (created or truncated), written in order.
// Write errors carry os_error_text and stick: later writes are no-ops.
class WritableFile {
public:
    static Result<WritableFile> create(const std::filesystem::path& path);
    // Only creates: fails when anything, a link included, is at the path.
    static Result<WritableFile> create_new(const std::filesystem::path& path);
    WritableFile(WritableFile&& other) noexcept;
    WritableFile& operator=(WritableFile&& other) noexcept;
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;
    ~WritableFile();

    Status write(std::span<const std::uint8_t> bytes);
    Status write(std::string_view bytes);
    // Makes the bytes written so far durable (fdatasync; FlushFileBuffers on
    // Windows). A rename made after it can never leave an empty or partly
    // written file under the new name after a power cut. Errors stick.
    Status sync_data();
    // Gives the open file the owner, group and mode of the file at `from`
    // (on Windows its hidden and system attributes), through the handle: a
    // name swapped for a link meanwhile redirects nothing. Refused parts are
    // ignored, as an ordinary user cannot give a file away.
    void take_permissions_of(const std::filesystem::path& from);
    Status close();
    // The file this handle writes, wherever its name goes; none once closed.
    std::optional<FileIdentity> identity() const;

private:
    explicit WritableFile(NativeFile file) : file_(file) {}
    NativeFile file_ = kNoFile;
    std::string error_;
};

// A file opened for reading.
class ReadableFile {
public:
    static Result<ReadableFile> open(const std::filesystem::path& path);
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    // Bytes read (0 at end); none on error, with the OS error code kept in last_error().
    std::optional<std::size_t> read(std::span<std::uint8_t> buffer);
    bool seek_to_start();
    int last_error() const { return last_error_; }

private:
    explicit ReadableFile(NativeFile file) : file_(file) {}
    NativeFile file_ = kNoFile;
    int last_error_ = 0;
};

// --- environment and folders --------------------------------------------

std::optional<std::string> environment(const char* name);

// Where the diagnostic files go: $APPDATA/Pixlane when APPDATA is set, else
// on Linux the XDG data folder ($XDG_DATA_HOME, else ~/.local/share) +
// "/Pixlane", on Windows the temporary folder + "Pixlane".
std::filesystem::path diagnostic_dir();

std::filesystem::path temp_dir();

// --- modules -------------------------------------------------------------

// A function `int name()` found in a loaded module.
struct ModuleFunction {
    int (*call)() = nullptr;
};

// Loads a shared module from its bytes and looks up one of its functions. The
// bytes go into an anonymous in-memory file named `label` (nothing is written
// to disk); the module stays loaded for the rest of the process, its symbols
// visible to everything loaded after it. Errors carry the loader's text.
Result<ModuleFunction> load_module_function(std::string_view module_bytes, const char* label, const char* name);

// Opens a path with the desktop's opener (xdg-open on Linux, explorer.exe on
// Windows), started with the path as its one argument (no shell) and not
// waited for.
Status open_with_desktop(const std::filesystem::path& path);

// --- process and console -------------------------------------------------

// The process arguments as UTF-8, the program path first. On Linux they are
// argv's bytes; on Windows the UTF-16 command line converted (unpaired
// surrogates become U+FFFD).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Lets a program built for the Windows GUI subsystem write to the console it
// was started from; nothing to do on Linux. Failure is not reported.
void attach_parent_console();

enum class StandardStream : std::uint8_t { Output, Error };

// Writes UTF-8 text to standard output or error in one write: as Unicode to
// a Windows console, as the bytes themselves to anything else (a terminal, a
// pipe, a file). Errors are ignored: there is nobody left to tell.
void write_standard(StandardStream stream, std::string_view utf8);

}  // namespace pixlane::platform
