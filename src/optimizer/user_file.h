// A user's file as the program names it and as its calls reach it, which
// differ while the file's folder is held for its run (platform/held_folder.h).
#pragma once

#include <filesystem>
#include <utility>

namespace pixlane {

struct UserFile {
    // A file reached by the path it is named by.
    UserFile(const std::filesystem::path& path) : shown(path), at(path) {}  // NOLINT(google-explicit-constructor)
    UserFile(std::filesystem::path shown_path, std::filesystem::path reached)
        : shown(std::move(shown_path)), at(std::move(reached)) {}

    // A file beside this one, named and reached the same way.
    UserFile sibling(const std::filesystem::path& name) const {
        return {shown.parent_path() / name, at.parent_path() / name};
    }

    // In texts, and the key of whatever outlives the run (claims, folders to
    // sync, backup copies waited for).
    std::filesystem::path shown;
    // What every call that opens, creates, renames or removes it is given.
    std::filesystem::path at;
};

}  // namespace pixlane
