// The batch engine's one entry: collect, size and order the inputs, process
// them on a pool of named workers with pause and cancel, report progress,
// and return one result per file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/batch_control.h"
#include "model/batch_settings.h"
#include "engine/per_file_task.h"
#include "model/progress.h"

namespace pixlane {

// The diagnostic log's label of pool worker <n>; its OS name (the OS keeps 15
// characters) says what it does: run its lane's files, or, under a time
// limit, watch the lane's runner.
inline constexpr const char* kWorkerNamePrefix = "pixlane-worker-";
inline constexpr const char* kWorkerShortPrefix = "pxl-files-";
inline constexpr const char* kWatcherShortPrefix = "pxl-watch-";

struct BatchOptions {
    // The per-file work; empty means optimize_file.
    PerFileTask task;
    // Processor count; 0 means ask the OS.
    unsigned total_cpus = 0;
    // Upper bound of the end-of-batch wait for given-up timeout workers.
    std::chrono::milliseconds end_wait_bound = std::chrono::seconds(30);
};

std::uint64_t effective_threads(const Concurrency& concurrency, unsigned total_cpus);

std::vector<FileResult> run_batch(const std::vector<std::filesystem::path>& inputs, const BatchSettings& settings,
                                  BatchControl& control, ProgressSink& sink, const BatchOptions& options = {});

}  // namespace pixlane
