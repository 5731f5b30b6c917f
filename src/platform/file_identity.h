// Which file on disk a path names, so the same file reached through two
// different paths (a symbolic link, overlapping folders) can be recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pixlane::platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        // Inodes differ far more often than devices; fold the device in cheaply.
        return static_cast<std::size_t>(id.inode ^ (id.device * 0x9E3779B97F4A7C15ull));
    }
};

// The identity of the file a path names, following links; none when the
// path cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

enum class FileKind : std::uint8_t { Regular, Directory, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    FileIdentity identity;
    std::uint64_t size = 0;  // bytes
};

// Kind, identity and size from one look at the path (following links).
std::optional<FileInfo> file_info(const std::filesystem::path& path);

// What tells one version of a file from another: which file it is, its
// size and the times of its last change of contents and of any change.
// Saving a new version in place or by renaming another file over the name
// changes at least one of them.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t changed_ns = 0;
    std::uint64_t names = 1;     // hard links to the file, its own name included
    bool symbolic_link = false;  // the path names a link, not the file behind it
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of what is at `path`, not following a link; none when the
// path cannot be examined.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// A file name as the file system compares names, so that two names can be
// told to be one file even when neither exists yet: the name itself on
// Linux; upper-cased on Windows, whose file systems ignore case (A.webp and
// a.webp are one file there).
std::filesystem::path name_as_compared(const std::filesystem::path& name);

// Removes what is at `path` only when it is the file `identity` names (not
// following a link); false when something else, or nothing, is there.
bool remove_if_same_file(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace pixlane::platform
