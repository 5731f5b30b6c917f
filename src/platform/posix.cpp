// POSIX (Linux) implementation of the platform layer.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_events.h"
#include "platform/platform.h"
#include "platform/posix_file_info.h"
#include "platform/processor_limits.h"
#include "platform/thread_label.h"

extern char** environ;

namespace pixlane::platform {
namespace {

// FILETIME epoch (1601-01-01) to Unix epoch, in 100 ns units.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;

std::uint64_t timespec_to_filetime(const struct timespec& ts) {
    if (ts.tv_sec < 0) return 0;
    return kUnixEpochAsFiletime + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

struct timespec filetime_to_timespec(std::uint64_t ft) {
    struct timespec ts {};
    if (ft < kUnixEpochAsFiletime) return ts;
    const std::uint64_t units = ft - kUnixEpochAsFiletime;
    ts.tv_sec = static_cast<time_t>(units / 10000000ULL);
    ts.tv_nsec = static_cast<long>((units % 10000000ULL) * 100);
    return ts;
}

Error os_error(int code) { return Error{os_error_text(code)}; }

std::optional<FileIdentity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity_from_stat(st);
}

// fdatasync, retried when a signal interrupts it; 0 or the error code.
int sync_descriptor_data(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    if (file_events_observed()) report_file_event({FileEventKind::DataSync, {}, {}, identity_of(fd)});
    return 0;
}

}  // namespace

namespace {

// The start of a small kernel file (/proc, /sys); none when it cannot be read.
std::optional<std::string> kernel_file_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// `read(folder)` for the group's folder and each folder above it, up to the
// hierarchy's root at `mount`: a limit set on any of them holds. Inside a
// container the group's path may name a folder that is not there; the
// container's own limit then sits at the root.
template <class Read>
std::optional<unsigned> smallest_limit_up_to(const std::string& mount, std::string_view group, Read read) {
    std::optional<unsigned> smallest;
    std::string folder = mount + std::string(group);
    while (folder.size() > mount.size() && folder.back() == '/') folder.pop_back();
    for (;;) {
        if (const std::optional<unsigned> n = read(folder); n && (!smallest || *n < *smallest)) smallest = n;
        if (folder.size() <= mount.size()) return smallest;
        folder.resize(std::max(folder.rfind('/'), mount.size()));
    }
}

// The processors the control groups' CPU-time quotas allow this process;
// none when no quota applies.
std::optional<unsigned> cgroup_quota_processors() {
    const std::optional<std::string> self = kernel_file_text("/proc/self/cgroup");
    if (!self) return std::nullopt;
    std::optional<unsigned> smallest;
    const auto take = [&](std::optional<unsigned> n) {
        if (n && (!smallest || *n < *smallest)) smallest = n;
    };
    if (const auto group = cgroup_path(*self, true)) {
        take(smallest_limit_up_to("/sys/fs/cgroup", *group, [](const std::string& folder) -> std::optional<unsigned> {
            const auto text = kernel_file_text(folder + "/cpu.max");
            return text ? processors_in_cpu_max(*text) : std::nullopt;
        }));
    }
    if (const auto group = cgroup_path(*self, false)) {
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            take(smallest_limit_up_to(mount, *group, [](const std::string& folder) -> std::optional<unsigned> {
                const auto quota = kernel_file_text(folder + "/cpu.cfs_quota_us");
                const auto period = kernel_file_text(folder + "/cpu.cfs_period_us");
                return quota && period ? processors_in_cfs_quota(*quota, *period) : std::nullopt;
            }));
        }
    }
    return smallest;
}

}  // namespace

// The processors this process may run on: those its affinity mask allows,
// fewer when a control group's CPU-time quota allows less.
unsigned processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) n = CPU_COUNT(&allowed);
    if (const std::optional<unsigned> quota = cgroup_quota_processors(); quota && n > 0 && *quota < n) n = *quota;
    return n > 0 ? static_cast<unsigned>(n) : 0u;
}

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly not buf).
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

void set_current_thread_name(const std::string& label, const std::string& short_name) {
    set_thread_label(label);
    // The kernel keeps 15 bytes, and refuses a longer name. Without a short
    // name the tail (a number, say) is kept, which tells threads apart.
    constexpr std::size_t kMax = 15;
    std::string os_name = label.size() <= kMax ? label : short_name;
    if (os_name.empty()) os_name = label;
    if (os_name.size() > kMax) os_name = "pxl" + os_name.substr(os_name.size() - (kMax - 3));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t tid;
    auto* task = new std::function<void()>(fn);
    const int rc = pthread_create(
        &tid, &attr,
        [](void* p) -> void* {
            auto* f = static_cast<std::function<void()>*>(p);
            (*f)();
            delete f;
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete task;
        return false;
    }
    pthread_join(tid, nullptr);
    return true;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<CapturedTimes> read_file_times(const std::filesystem::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return std::nullopt;
    auto conv = [](const struct statx_timestamp& t) {
        struct timespec ts {};
        ts.tv_sec = t.tv_sec;
        ts.tv_nsec = t.tv_nsec;
        return timespec_to_filetime(ts);
    };
    CapturedTimes times;
    times.creation = (stx.stx_mask & STATX_BTIME) ? conv(stx.stx_btime) : 0;
    times.last_access = conv(stx.stx_atime);
    times.last_write = conv(stx.stx_mtime);
    return times;
}

std::uint64_t now_as_filetime() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return timespec_to_filetime(ts);
}

bool set_access_and_write_times(const std::filesystem::path& path, std::uint64_t accessed, std::uint64_t modified) {
    const struct timespec times[2] = {filetime_to_timespec(accessed), filetime_to_timespec(modified)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool set_creation_time(const std::filesystem::path&, std::uint64_t) {
    // Linux has no system call that sets a file's birth time; we do not fake
    // it (for example by changing the clock). The creation time stays as the
    // rename left it.
    return false;
}

FolderListing list_folder(const std::filesystem::path& folder) {
    FolderListing listing;
    std::vector<FolderEntry>& entries = listing.entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return listing;
    // Each entry is examined by its name inside the open folder: the kernel
    // does not walk the folder's whole path again for every file.
    const int dir_fd = ::dirfd(dir);
    if (struct stat own{}; ::fstat(dir_fd, &own) == 0) listing.identity = file_info_from_stat(own).identity;
    while (const dirent* found = ::readdir(dir)) {
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        bool is_link = found->d_type == DT_LNK;
        if (found->d_type == DT_UNKNOWN) {
            struct stat own {};
            if (::fstatat(dir_fd, found->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            is_link = S_ISLNK(own.st_mode);
        }
        FolderEntry entry{folder / name, is_link, std::nullopt};
        struct stat st {};
        if (::fstatat(dir_fd, found->d_name, &st, 0) == 0) entry.info = file_info_from_stat(st);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return listing;
}

Status create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return os_error(ec.value());
    return Status::success();
}

std::optional<int> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::optional<FileIdentity> moved = moved_file(from);
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    report_rename(from, to, moved);
    return std::nullopt;
}

std::optional<int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::optional<FileIdentity> moved = moved_file(from);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // File systems without RENAME_NOREPLACE: link() also refuses to replace.
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        ::unlink(from.c_str());
    }
    report_rename(from, to, moved);
    return std::nullopt;
}

Status sync_file_data(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A file given a write-only mode (its original's) still opens for writing.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const int error = sync_descriptor_data(fd);
    ::close(fd);
    if (error != 0) return os_error(error);
    return Status::success();
}

Status sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path named = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = rc != 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return os_error(error);
    report_file_event({FileEventKind::FolderSync, folder, {}, std::nullopt});
    return Status::success();
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Opens an existing regular file for reading. Opening does not wait (a
// FIFO put in a file's place would otherwise block until a writer came),
// and anything but a regular file is refused once it is open.
Result<int> open_regular_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{kNotRegularFileText};
    }
    // Reads of a regular file never wait anyway; the flag goes so that
    // nothing downstream sees it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    const Result<int> opened = open_regular_for_reading(path);
    if (!opened) return Error{opened.error()};
    const int fd = opened.value();
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return os_error(e);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    const Result<int> opened = open_regular_for_reading(path);
    if (!opened) return std::nullopt;
    const int fd = opened.value();
    // Read into uninitialized memory and copy what came: most files are far
    // shorter than the limit, and zeroing the whole buffer first was the
    // largest instruction count of a batch of small skipped JPEGs.
    const auto buffer = std::make_unique_for_overwrite<char[]>(max_bytes);
    ssize_t n;
    do {
        n = ::read(fd, buffer.get(), max_bytes);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buffer.get(), static_cast<std::size_t>(n));
}

// --- WritableFile ---------------------------------------------------------

Result<WritableFile> WritableFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    return WritableFile(fd);
}

Result<WritableFile> WritableFile::create_new(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    return WritableFile(fd);
}

WritableFile::WritableFile(WritableFile&& other) noexcept : file_(other.file_), error_(std::move(other.error_)) {
    other.file_ = -1;
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(file_);
        file_ = other.file_;
        error_ = std::move(other.error_);
        other.file_ = -1;
    }
    return *this;
}

WritableFile::~WritableFile() {
    if (file_ >= 0) ::close(file_);
}

Status WritableFile::write(std::span<const std::uint8_t> bytes) {
    if (!error_.empty()) return Error{error_};
    if (file_ < 0) return Error{os_error_text(EBADF)};
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(file_, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            error_ = os_error_text(errno);
            return Error{error_};
        }
        off += static_cast<std::size_t>(w);
    }
    return Status::success();
}

Status WritableFile::write(std::string_view bytes) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status WritableFile::sync_data() {
    if (!error_.empty()) return Error{error_};
    if (file_ < 0) return Error{os_error_text(EBADF)};
    if (const int error = sync_descriptor_data(file_); error != 0) {
        error_ = os_error_text(error);
        return Error{error_};
    }
    return Status::success();
}

void WritableFile::take_permissions_of(const std::filesystem::path& from) {
    struct stat st {};
    if (file_ < 0 || ::stat(from.c_str(), &st) != 0) return;
    // Owner first (chown may clear mode bits): a batch run by the superuser
    // over other users' files must not hand the replaced files to root. An
    // ordinary user can only keep their own uid; a refused group is ignored.
    (void)::fchown(file_, st.st_uid, st.st_gid);
    (void)::fchmod(file_, st.st_mode & 0777);
}

Status WritableFile::close() {
    if (file_ < 0) return error_.empty() ? Status::success() : Status(Error{error_});
    const int rc = ::close(file_);
    file_ = -1;
    if (!error_.empty()) return Error{error_};
    if (rc != 0) {
        error_ = os_error_text(errno);
        return Error{error_};
    }
    return Status::success();
}

std::optional<FileIdentity> WritableFile::identity() const {
    struct stat st {};
    if (file_ < 0 || ::fstat(file_, &st) != 0) return std::nullopt;
    return identity_from_stat(st);
}

// --- ReadableFile ---------------------------------------------------------

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
    const Result<int> opened = open_regular_for_reading(path);
    if (!opened) return Error{opened.error()};
    return ReadableFile(opened.value());
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : file_(other.file_), last_error_(other.last_error_) {
    other.file_ = -1;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(file_);
        file_ = other.file_;
        last_error_ = other.last_error_;
        other.file_ = -1;
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (file_ >= 0) ::close(file_);
}

std::optional<std::size_t> ReadableFile::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(file_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        last_error_ = errno;
        return std::nullopt;
    }
}

bool ReadableFile::seek_to_start() { return ::lseek(file_, 0, SEEK_SET) == 0; }

// --- environment ------------------------------------------------------------

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::filesystem::path diagnostic_dir() {
    if (auto appdata = environment("APPDATA")) return std::filesystem::path(*appdata) / "Pixlane";
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return std::filesystem::path(*xdg) / "Pixlane";
    }
    if (auto home = environment("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / "Pixlane";
    }
    return temp_dir() / "Pixlane";
}

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

Result<ModuleFunction> load_module_function(std::string_view module_bytes, const char* label, const char* name) {
    // Close-on-exec: a program started meanwhile (the desktop opener) must
    // not inherit the module.
    const int fd = ::memfd_create(label, MFD_CLOEXEC);
    if (fd < 0) return Error{std::string("memfd_create: ") + os_error_text(errno)};
    std::size_t off = 0;
    while (off < module_bytes.size()) {
        const ssize_t w = ::write(fd, module_bytes.data() + off, module_bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return Error{std::string(label) + ": " + os_error_text(error)};
        }
        off += static_cast<std::size_t>(w);
    }
    // Global: the module's libraries must be found by name as if linked to
    // the program (GTK looks some of its own types up that way; loaded
    // locally, its file dialog never answered).
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    // The loader maps the file; the mappings keep it alive without the descriptor.
    ::close(fd);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return Error{why != nullptr ? std::string(why) : "cannot load " + std::string(label)};
    }
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) return Error{std::string(name) + " not found in " + label};
    return ModuleFunction{reinterpret_cast<int (*)()>(symbol)};
}

Status open_with_desktop(const std::filesystem::path& path) {
    const std::string arg = path.native();
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return os_error(rc);
    // Reap the opener in the background so it does not linger as a zombie.
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
    return Status::success();
}

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// A process started from a terminal already writes to it.
void attach_parent_console() {}

void write_standard(StandardStream stream, std::string_view utf8) {
    if (utf8.empty()) return;
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    // fwrite holds the stream's lock for the whole call, so text written by
    // several threads at once is never interleaved within one call.
    (void)std::fwrite(utf8.data(), 1, utf8.size(), file);
    (void)std::fflush(file);
}

}  // namespace pixlane::platform
