// Stand-ins for the per-file pipeline, for tests of the engine and the faces
// that need a batch without real images.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "engine/executor.h"
#include "platform/platform.h"

namespace pixlane::test {

// A success that halves the file, as the calling worker reports it.
inline FileOutcome ok_outcome(const std::filesystem::path& path) {
    FileOutcome o;
    const auto size = platform::file_size(path).value_or(0);
    o.result = FileResult{path, path, size, size / 2, true, false, false, std::nullopt, 1};
    o.row.file_path = path;
    o.row.outcome = "ok";
    o.row.thread = platform::current_thread_label();
    return o;
}

inline FileOutcome failed_outcome(const std::filesystem::path& path, const std::string& error) {
    FileOutcome o;
    o.result = FileResult{path, path, 1, 0, false, false, false, error, 1};
    o.row.outcome = "error";
    return o;
}

// Options running `task` for every file on a four-processor machine, with a
// short end-of-batch wait.
inline BatchOptions with_task(PerFileTask task) {
    BatchOptions o;
    o.task = std::move(task);
    o.total_cpus = 4;
    o.end_wait_bound = std::chrono::seconds(5);
    return o;
}

}  // namespace pixlane::test
