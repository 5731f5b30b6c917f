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
    FileFacts facts;
    facts.ending = FileEnding::Replaced;
    facts.input = path;
    facts.output = path;
    facts.before_size = platform::file_size(path).value_or(0);
    facts.after_size = facts.before_size / 2;
    facts.elapsed_ms = 1;
    facts.thread = platform::current_thread_label();
    return file_outcome(std::move(facts));
}

inline FileOutcome failed_outcome(const std::filesystem::path& path, const std::string& error) {
    FileFacts facts;
    facts.ending = FileEnding::Failed;
    facts.input = path;
    facts.output = path;
    facts.before_size = 1;
    facts.error = error;
    facts.elapsed_ms = 1;
    return file_outcome(std::move(facts));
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
