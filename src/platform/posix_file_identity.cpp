/*
 * Tells files apart by device and inode number, a pair its lookups build from a stat result.
 * file_info and file_identity follow a symbolic link to its target, while file_version and
 * remove_if_same_file use lstat and see the link itself. A failed stat gives nullopt or false.
 */
#include "platform/file_identity.h"
#include "platform/posix_file_info.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pixlane::platform {

FileIdentity identity_from_stat(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo file_info_from_stat(const struct stat& st) {
    const FileKind kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                          : S_ISDIR(st.st_mode) ? FileKind::Directory
                                                : FileKind::Other;
    return FileInfo{kind, identity_from_stat(st), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<FileInfo> file_info(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_info_from_stat(st);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    const auto info = file_info(path);
    if (!info) return std::nullopt;
    return info->identity;
}

namespace {

std::uint64_t nanoseconds(const struct timespec& t) {
    // A time before 1970 becomes 0, as the cast to unsigned would turn it into a huge value.
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // The change time moves even when a rewrite keeps the size and the modification time is set
    // back.
    return FileVersion{identity_from_stat(st),  static_cast<std::uint64_t>(st.st_size),  nanoseconds(st.st_mtim),
                       nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_nlink), S_ISLNK(st.st_mode)};
}

std::filesystem::path name_as_compared(const std::filesystem::path& name) { return name; }

bool remove_if_same_file(const std::filesystem::path& path, const FileIdentity& identity) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // A name that now belongs to another file is kept; false also covers a missing name and a
    // refused unlink.
    if (identity_from_stat(st) != identity) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace pixlane::platform
