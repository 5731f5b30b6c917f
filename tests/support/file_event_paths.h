// File events with every path resolved to the folders' own: a call made
// through a held folder names it by its descriptor (/proc/self/fd/N/...),
// which means nothing once the file's run has ended, so observers resolve
// the paths as each event is seen and compare them with resolved paths.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/file_events.h"

namespace pixlane::test {

inline std::filesystem::path resolved(const std::filesystem::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : real;
}

inline platform::FileEvent with_resolved_paths(platform::FileEvent event) {
    event.path = resolved(event.path);
    event.to = resolved(event.to);
    return event;
}

}  // namespace pixlane::test
