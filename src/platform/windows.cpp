// Windows implementation of the platform layer: the wide (UTF-16) Win32
// calls throughout, so that any path the system can hold works.
#include <windows.h>
#include <shellapi.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>

#include "platform/file_events.h"
#include "platform/platform.h"
#include "platform/thread_label.h"
#include "platform/windows_path.h"
#include "util/text.h"

namespace pixlane::platform {
namespace {

// Call this straight after the Win32 call that failed: the last error belongs to the thread, and a
// later call may overwrite it.
int system_error() { return static_cast<int>(::GetLastError()); }

Error os_error(int code) { return Error{os_error_text(code)}; }

// The cast comes before the shift because DWORD has only 32 bits. High 1 and low 2 give
// 4294967298, and to_filetime splits that back into the same halves.
std::uint64_t from_filetime(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME to_filetime(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// Owns a handle for the length of one call.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (ok()) ::CloseHandle(value);
    }
    // Both values are tested because Win32 is split on it: CreateFileW reports failure with
    // INVALID_HANDLE_VALUE, many other calls with null.
    bool ok() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// Lets other programs read, write, rename or delete a file while it is open here. Without the
// delete share, a file could not be renamed or removed while one of these handles is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// FlushFileBuffers; 0 or the error code.
int flush_file(HANDLE file) {
    if (!::FlushFileBuffers(file)) return system_error();
    if (file_events_observed()) report_file_event({FileEventKind::DataSync, {}, {}, identity_of(file)});
    return 0;
}

// Older MinGW headers know FILE_RENAME_INFO only with its BOOLEAN field; the
// flags of FileRenameInfoEx share its first four bytes.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The rename through an open handle with POSIX semantics: it replaces a
// target that another program holds open (with delete sharing), which
// MoveFileExW refuses. Systems before Windows 10 1709, and Wine, do not have
// it; the call then simply fails.
bool posix_rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Renaming through a handle requires DELETE access to the source. No flag for folders is
    // passed, so this path serves files.
    Handle file(open_shared(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, 0));
    if (!file.ok()) return false;
    const std::wstring target = win32_path(to);
    // The structure already contains one wchar_t of FileName, which leaves room for the
    // terminating null on top of the target's own characters. The copy below relies on that when
    // it writes size() + 1 characters.
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    const auto buffer = std::make_unique<std::byte[]>(bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    // Written as raw bytes over the start of the structure, so it works whether or not the header
    // declares a Flags field. The buffer was zeroed by make_unique, so the padding holds no
    // leftovers.
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    // Counted in bytes, not characters, and without the terminating null: a target of 10
    // characters gives 20.
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    return ::SetFileInformationByHandle(file.value, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx), info,
                                        static_cast<DWORD>(bytes)) != 0;
}

}  // namespace

// Makes the path absolute before adding the long-path prefix, because Windows takes a prefixed
// path literally: "..", "." and forward slashes would no longer be resolved. A path that already
// has the prefix is returned as given, and so is one that cannot be resolved, which leaves the
// error to the call that uses it.
std::wstring win32_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (native.starts_with(L"\\\\?\\")) return native;
    const DWORD needed = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return native;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(native.c_str(), needed, full.data(), nullptr);
    // The first call counts the terminating null, the second does not: for "C:\a" they return 5
    // and 4. A length that reaches `needed` means the buffer was too small after all, for example
    // because the current folder changed between the calls.
    if (length == 0 || length >= needed) return native;
    full.resize(length);
    // 248: the classic limit leaves room for an 8.3 name in a folder.
    if (full.size() < 248) return full;
    // A network path has its own long form: "\\server\share\x" loses its two leading backslashes
    // and becomes "\\?\UNC\server\share\x".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The common way to open a path in this file: long paths work and sharing is as wide as possible.
// The caller owns the returned handle and must compare it with INVALID_HANDLE_VALUE, not null.
// Links are followed unless the flags say otherwise.
void* open_shared(const std::filesystem::path& path, unsigned long access, unsigned long disposition,
                  unsigned long flags) {
    return ::CreateFileW(win32_path(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// The processors this process may run on (its affinity mask within its
// processor group), else those of the system.
unsigned processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<unsigned>(info.dwNumberOfProcessors);
}

std::string os_error_text(int code) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `message`,
    // hence the odd cast; LocalFree releases it below. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are, since no arguments are supplied for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0,
        nullptr);
    std::wstring text = length > 0 && message ? std::wstring(message, length) : L"Unknown error";
    if (message) ::LocalFree(message);
    // System messages end with a period and a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // Runs after the line break is gone, because the period stands before it. On an English system
    // code 5 arrives as "Access is denied." plus a line break and leaves as "Access is denied (os
    // error 5)".
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return narrow(text) + " (os error " + std::to_string(code) + ")";
}

void set_current_thread_name(const std::string& label, const std::string&) {
    set_thread_label(label);
    // Windows keeps the whole label.
    // SetThreadDescription came with Windows 10 1607; look it up so the
    // program still starts where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(::GetCurrentThread(), wide(label).c_str());
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    auto task = std::make_unique<std::function<void()>>(fn);
    // The new thread only borrows the task: this function waits for it to end, so `task` outlives
    // its use. The flag makes stack_bytes the reserved size; without it the value would be the
    // amount committed at the start. fn must not let an exception escape, as nothing on the new
    // thread catches it.
    const HANDLE thread = ::CreateThread(
        nullptr, stack_bytes,
        [](void* p) -> DWORD {
            (*static_cast<std::function<void()>*>(p))();
            return 0;
        },
        task.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // The attributes above describe the link itself, so its target has to be opened to learn the
    // size. Ordinary files skip that and cost a single call.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: the size of what it points to, as stat gives on POSIX.
        Handle file(open_shared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        LARGE_INTEGER size{};
        if (!file.ok() || !::GetFileSizeEx(file.value, &size)) return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<CapturedTimes> read_file_times(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a folder, so this works for
    // folders as well as files. Asking for attribute access alone avoids requesting the right to
    // read the contents.
    Handle file(open_shared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    FILETIME created{}, accessed{}, written{};
    if (!file.ok() || !::GetFileTime(file.value, &created, &accessed, &written)) return std::nullopt;
    return CapturedTimes{from_filetime(created), from_filetime(accessed), from_filetime(written)};
}

std::uint64_t now_as_filetime() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return from_filetime(now);
}

bool set_access_and_write_times(const std::filesystem::path& path, std::uint64_t accessed, std::uint64_t modified) {
    Handle file(open_shared(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    const FILETIME a = to_filetime(accessed), w = to_filetime(modified);
    // The null leaves the creation time as it is; set_creation_time does the reverse and passes
    // null for the other two.
    return file.ok() && ::SetFileTime(file.value, nullptr, &a, &w) != 0;
}

bool set_creation_time(const std::filesystem::path& path, std::uint64_t created) {
    Handle file(open_shared(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL));
    const FILETIME c = to_filetime(created);
    return file.ok() && ::SetFileTime(file.value, &c, nullptr, nullptr) != 0;
}

FolderListing list_folder(const std::filesystem::path& folder) {
    // FindFirstFileExW with the long form: the C runtime's directory
    // functions behind std::filesystem stop at 260 characters.
    FolderListing listing;
    std::vector<FolderEntry>& entries = listing.entries;
    // Held without delete sharing while it is listed, the folder whose
    // identity is taken is the folder listed.
    const Handle held(::CreateFileW(win32_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (held.ok()) listing.identity = identity_of(held.value);
    const std::wstring pattern = win32_path(folder) + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return listing;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Symbolic links and junctions are links; other reparse points
        // (cloud placeholders, deduplicated files) are the files they stand for.
        const bool is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                             (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entries.push_back({folder / std::filesystem::path(std::wstring(name)), is_link, std::nullopt});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // The listing does not carry the file identity: each entry is opened.
    for (FolderEntry& entry : entries) entry.info = file_info(entry.path);
    return listing;
}

Status create_directories(const std::filesystem::path& path) {
    // Top down through the wide calls, which take the long form.
    const std::wstring full = win32_path(path);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Status::success();
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        // The qualification matters: with a std::filesystem::path argument, an unqualified call
        // would also find std::filesystem::create_directories and be ambiguous.
        if (Status made = platform::create_directories(parent); !made) return made;
    }
    // Another worker may create the same folder between the look above and this call, so finding
    // it already there is no failure.
    if (!::CreateDirectoryW(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return os_error(system_error());
    }
    return Status::success();
}

// MOVEFILE_WRITE_THROUGH: the move is on the disk when the call returns.
std::optional<int> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::optional<FileIdentity> moved = moved_file(from);
    if (::MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        report_rename(from, to, moved);
        return std::nullopt;
    }
    const int error = system_error();
    // Refused, for example because another program holds the target open
    // with delete sharing: the POSIX-semantics rename may still replace it.
    // It does not write through, which only decides whether the old or the
    // new file is seen after a power cut: the new one's data is on the disk.
    if (error == ERROR_ACCESS_DENIED && posix_rename_replace(from, to)) {
        report_rename(from, to, moved);
        return std::nullopt;
    }
    return error;
}

std::optional<int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::optional<FileIdentity> moved = moved_file(from);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (::MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        report_rename(from, to, moved);
        return std::nullopt;
    }
    return system_error();
}

Status sync_file_data(const std::filesystem::path& path) {
    Handle file(open_shared(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.ok()) return os_error(system_error());
    if (const int error = flush_file(file.value); error != 0) return os_error(error);
    return Status::success();
}

Status sync_folder(const std::filesystem::path& folder) {
    // Nothing to flush: the renames wrote through.
    report_file_event({FileEventKind::FolderSync, folder, {}, std::nullopt});
    return Status::success();
}

bool remove_file(const std::filesystem::path& path) { return ::DeleteFileW(win32_path(path).c_str()) != 0; }

// The attributes are those of the link itself, so a link whose target is gone still counts as
// existing. A path that cannot be examined for whatever reason gives false.
bool exists_no_follow(const std::filesystem::path& path) {
    return ::GetFileAttributesW(win32_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Result<ReadableFile> file = ReadableFile::open(path);
    if (!file) return Error{file.error()};
    std::string data;
    // Only a hint that saves reallocations: the loop below reads until the end, so a file that
    // grows or shrinks meanwhile is still read as it is. The call is qualified because
    // std::filesystem::file_size would otherwise compete for it.
    if (const auto size = platform::file_size(path)) data.reserve(static_cast<std::size_t>(*size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::optional<std::size_t> n = file.value().read(buffer);
        if (!n) return os_error(file.value().last_error());
        if (*n == 0) break;
        data.append(reinterpret_cast<const char*>(buffer), *n);
    }
    return data;
}

std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    Result<ReadableFile> file = ReadableFile::open(path);
    if (!file) return std::nullopt;
    // The buffer is left uninitialised, so only the *n bytes actually read may be copied out. An
    // empty file gives an empty string, while none is reserved for errors.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(max_bytes);
    const std::optional<std::size_t> n = file.value().read(std::span<std::uint8_t>(buffer.get(), max_bytes));
    if (!n) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.get()), *n);
}

// --- WritableFile ---------------------------------------------------------

Result<WritableFile> WritableFile::create(const std::filesystem::path& path) {
    // CREATE_ALWAYS empties an existing file, and a link at the path is followed to its target;
    // create_new refuses in both cases.
    const HANDLE file = open_shared(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return os_error(system_error());
    return WritableFile(file);
}

Result<WritableFile> WritableFile::create_new(const std::filesystem::path& path) {
    // CREATE_NEW fails when any name, a link included, is at the path.
    const HANDLE file =
        open_shared(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return os_error(system_error());
    return WritableFile(file);
}

WritableFile::WritableFile(WritableFile&& other) noexcept : file_(other.file_), error_(std::move(other.error_)) {
    // Gives up the handle, so the source's destructor does not close a file the new object is
    // still writing.
    other.file_ = kNoFile;
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed without reporting the outcome; call close() first where
        // that matters.
        if (file_ != kNoFile) ::CloseHandle(file_);
        file_ = other.file_;
        error_ = std::move(other.error_);
        other.file_ = kNoFile;
    }
    return *this;
}

WritableFile::~WritableFile() {
    if (file_ != kNoFile) ::CloseHandle(file_);
}

Status WritableFile::write(std::span<const std::uint8_t> bytes) {
    if (!error_.empty()) return Error{error_};
    if (file_ == kNoFile) return Error{os_error_text(ERROR_INVALID_HANDLE)};
    std::size_t off = 0;
    while (off < bytes.size()) {
        // WriteFile takes a 32-bit count, so large spans go out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5. A plain cast would turn exactly 4 GiB into 0 and the loop
        // would make no progress.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - off, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file_, bytes.data() + off, chunk, &written, nullptr)) {
            error_ = os_error_text(system_error());
            return Error{error_};
        }
        off += written;
    }
    return Status::success();
}

Status WritableFile::write(std::string_view bytes) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status WritableFile::sync_data() {
    if (!error_.empty()) return Error{error_};
    if (file_ == kNoFile) return Error{os_error_text(ERROR_INVALID_HANDLE)};
    if (const int error = flush_file(file_); error != 0) {
        error_ = os_error_text(error);
        return Error{error_};
    }
    return Status::success();
}

void WritableFile::take_permissions_of(const std::filesystem::path& from) {
    // Access rights are copy_extended_attributes' (the access list); the
    // attributes a user sets by hand (hidden, system) are kept. Read-only is
    // not: the replaced file would refuse its own metadata step.
    const DWORD source = ::GetFileAttributesW(win32_path(from).c_str());
    FILE_BASIC_INFO basic{};
    if (file_ == kNoFile || source == INVALID_FILE_ATTRIBUTES ||
        !::GetFileInformationByHandleEx(file_, FileBasicInfo, &basic, sizeof basic)) {
        return;
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD wanted = (basic.FileAttributes & ~kKept) | (source & kKept);
    if (wanted == basic.FileAttributes) return;
    basic.FileAttributes = wanted;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
        basic.ChangeTime.QuadPart = 0;
    ::SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic);
}

Status WritableFile::close() {
    // Closing twice is harmless and repeats the first outcome: success, or the error that stuck.
    if (file_ == kNoFile) return error_.empty() ? Status::success() : Status(Error{error_});
    const bool closed = ::CloseHandle(file_) != 0;
    const int error = closed ? 0 : system_error();
    file_ = kNoFile;
    // An earlier write error wins over the result of closing, since it is the one that explains
    // the incomplete file. The handle is released either way.
    if (!error_.empty()) return Error{error_};
    if (!closed) {
        error_ = os_error_text(error);
        return Error{error_};
    }
    return Status::success();
}

std::optional<FileIdentity> WritableFile::identity() const {
    if (file_ == kNoFile) return std::nullopt;
    return identity_of(file_);
}

// --- ReadableFile ---------------------------------------------------------

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
    const HANDLE file = open_shared(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE) return os_error(system_error());
    // A pipe or a device behind the name is not a file to read to its end.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return Error{kNotRegularFileText};
    }
    return ReadableFile(file);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : file_(other.file_), last_error_(other.last_error_) {
    other.file_ = kNoFile;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        if (file_ != kNoFile) ::CloseHandle(file_);
        file_ = other.file_;
        last_error_ = other.last_error_;
        other.file_ = kNoFile;
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (file_ != kNoFile) ::CloseHandle(file_);
}

std::optional<std::size_t> ReadableFile::read(std::span<std::uint8_t> buffer) {
    DWORD n = 0;
    // A buffer above 1 GiB is filled only in part, so a short count does not mean the end of the
    // file; only 0 does. An empty buffer also returns 0, so callers must pass room for at least
    // one byte.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(file_, buffer.data(), chunk, &n, nullptr)) {
        last_error_ = system_error();
        return std::nullopt;
    }
    return n;
}

bool ReadableFile::seek_to_start() {
    LARGE_INTEGER zero{};
    // Moves to offset zero counted from the beginning. A failure is reported only by the return
    // value: last_error() still describes the last failed read.
    return ::SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN) != 0;
}

// --- environment ------------------------------------------------------------

std::optional<std::string> environment(const char* name) {
    // The wide lookup returns UTF-16, so values outside the ANSI code page survive the conversion
    // to UTF-8.
    const wchar_t* value = ::_wgetenv(wide(name).c_str());
    if (!value) return std::nullopt;
    return narrow(value);
}

std::filesystem::path diagnostic_dir() {
    // An empty APPDATA counts as unset; joined as it is, it would give the relative path "Pixlane"
    // in whatever folder is current.
    if (auto appdata = environment("APPDATA"); appdata && !appdata->empty()) {
        return path_from_utf8(*appdata) / "Pixlane";
    }
    return temp_dir() / "Pixlane";
}

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    // On success the length leaves out the terminating null, so at most 261 of the 262 characters
    // are text. A larger value is the size that would have been needed, and the buffer then holds
    // no usable path.
    if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, length));
}

Result<ModuleFunction> load_module_function(std::string_view, const char* label, const char*) {
    return Error{std::string(label) + ": modules are not loaded in the Windows build"};
}

Status open_with_desktop(const std::filesystem::path& path) {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return os_error(system_error());
    // The full path is spelled out so that no search through the current folder or PATH decides
    // which explorer.exe starts.
    const std::wstring explorer = std::wstring(folder, length) + L"\\explorer.exe";
    // One argument, quoted: a Windows path cannot hold '"' itself, so the
    // quotes cannot be closed early and nothing is read as a second argument.
    std::wstring command = L"\"" + explorer + L"\" \"" + path.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line in place, so it gets the writable buffer of
    // `command` rather than a constant. Closing both handles afterwards does not end the process;
    // it only gives up this program's hold on it.
    if (!::CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return os_error(system_error());
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return Status::success();
}

// --- process and console -------------------------------------------------

std::vector<std::string> command_line_arguments(int, char**) {
    // argv holds the arguments in the ANSI code page, which cannot hold every
    // name; the UTF-16 command line can.
    int count = 0;
    // The pointer array and the strings share one allocation, so a single LocalFree releases both,
    // once the strings have been copied. If the split fails the list is empty, without even the
    // program path.
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (!arguments) return result;
    for (int i = 0; i < count; ++i) result.push_back(narrow(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

// Must run before the first write_standard() that finds no standard handle: that call opens the
// console once and keeps the result, even a failed one.
void attach_parent_console() { (void)::AttachConsole(ATTACH_PARENT_PROCESS); }

void write_standard(StandardStream stream, std::string_view utf8) {
    if (utf8.empty()) return;
    // One lock for both streams: a line is written whole before the next.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    HANDLE handle = ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        // A GUI-subsystem program attached to its parent's console has no
        // standard handles until it opens the console's screen buffer.
        static const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        handle = console;
        if (handle == INVALID_HANDLE_VALUE) return;
    }
    // Serves as the test for a real console, since it fails for files and pipes; the mode itself
    // is not used. Those other targets get the UTF-8 bytes unchanged below.
    if (::GetConsoleMode(handle, &mode)) {
        // A console shows Unicode whatever its code page.
        const std::wstring text = wide(utf8);
        DWORD written = 0;
        (void)::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    DWORD written = 0;
    (void)::WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace pixlane::platform
