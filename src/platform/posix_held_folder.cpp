#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/held_folder.h"
#include "platform/platform.h"
#include "platform/posix_file_info.h"

namespace pixlane::platform {
namespace {

// The open folder's path through /proc when that leads to this very folder
// (/proc mounted, and this process's own), else the folder's path.
std::filesystem::path reached_path(int fd, const struct stat& opened, const std::filesystem::path& folder) {
    const std::filesystem::path through_fd = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    if (::stat(through_fd.c_str(), &st) == 0 && identity_from_stat(st) == identity_from_stat(opened)) return through_fd;
    return folder;
}

}  // namespace

FolderHold HeldFolder::hold(const std::filesystem::path& folder, const std::optional<FileIdentity>& expected) {
    const std::filesystem::path opened_path = folder.empty() ? std::filesystem::path(".") : folder;
    // O_PATH: a folder one may search but not list is held all the same.
    const int fd = ::open(opened_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    FolderHold result;
    if (fd < 0) {
        const int e = errno;
        result.changed = e == ENOENT || e == ENOTDIR || e == ELOOP;
        result.error = os_error_text(e);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = os_error_text(errno);
        ::close(fd);
        return result;
    }
    if (expected && identity_from_stat(st) != *expected) {
        result.changed = true;
        ::close(fd);
        return result;
    }
    result.folder.emplace(HeldFolder(fd, reached_path(fd, st, opened_path)));
    return result;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), reached_(std::move(other.reached_)) {}

HeldFolder::~HeldFolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::filesystem::path HeldFolder::reach(const std::filesystem::path& name) const { return reached_ / name; }

}  // namespace pixlane::platform
