// The folder of one file, held open while the file is worked on, so that
// what the walk found is what gets read and replaced. Without it every call
// would look the folder up again by its path, and a folder (or one above
// it) swapped for a link meanwhile would send the reads and the writes, of
// a batch run as root say, into whatever folder the link names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace pixlane::platform {

struct FolderHold;

class HeldFolder {
public:
    // Opens `folder` and checks it is the folder `expected` names (the one
    // the walk listed; none for a file named by the user, whose folder is
    // taken as it is). A folder that is gone, no longer a folder, or another
    // one is `changed`; one that cannot be opened says why.
    static FolderHold hold(const std::filesystem::path& folder, const std::optional<FileIdentity>& expected);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&&) = delete;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // The path by which `name` in this folder is opened, created, renamed
    // and removed. On Linux it goes through the open folder itself
    // (/proc/self/fd/N/name, or the folder's path where /proc is missing):
    // the folder's path is not looked up again, so no swap of it or of a
    // folder above it redirects anything. On Windows it is the folder's own
    // path: held without delete sharing, the folder cannot be renamed or
    // removed meanwhile. Only the last component is looked up, and the
    // calls made through it do not follow a link there (reads and creations
    // refuse one, a rename replaces it). Texts for the user, and whatever
    // outlives the file's run, use the folder's own path.
    std::filesystem::path reach(const std::filesystem::path& name) const;

private:
    HeldFolder(std::intptr_t handle, std::filesystem::path reached) : handle_(handle), reached_(std::move(reached)) {}
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
    std::filesystem::path reached_;
};

struct FolderHold {
    std::optional<HeldFolder> folder;
    bool changed = false;
    std::string error;  // the system's text when the folder could not be opened
};

}  // namespace pixlane::platform
