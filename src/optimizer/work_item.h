// One file of a batch's work list, as the walk found it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/file_identity.h"

namespace pixlane {

struct WorkItem {
    std::filesystem::path path;  // as given or as produced by the walk, not normalised
    std::uint64_t size = 0;      // bytes, as the walk found the file
    // The folder the walk listed the file in; none for a file the user
    // named. The file is worked on only while its folder is still that one.
    std::optional<platform::FileIdentity> folder;
    friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

}  // namespace pixlane
