// The batch engine's one entry: collect, size and order the inputs, process
// them on a pool of named workers with pause and cancel, report progress,
// and return one result per file.
//
// How a batch runs: a map for whoever changes the threads or the locks.
//
// Who runs a file. Every file runs in a lane (engine/lane.h): a
// lane claims the next file of the list (largest first) through one shared
// index, waits while the batch is paused, and runs the per-file task. Each
// pool worker runs one lane; without a pool the calling thread runs the
// only one. Without a time limit the lane runs its files on its own thread;
// with one, on the lane's runner thread, while the lane's thread sleeps
// until the running file's deadline. So there are two schedules (a pool of
// lanes, or one lane here), and a fault is caught in two places: the lane
// (the file gets the "PANIC" result) and the runner (it ends, and the file
// is reported as timed out). How every file ended is one FileEnding.
//
// An idle helper is a pool worker whose lane has no file left: until the
// batch's last file ends it runs pieces (ParallelFor calls) of the files
// still running (engine/idle_helpers.h), none while the batch is paused and
// none for a file given up by its limit.
//
// The threads, by their diagnostic label (OS name; Linux keeps 15 bytes):
// - "main": the console's batch, or the window's event loop;
// - "pixlane-worker-N" (pxl-files-N without a limit, pxl-watch-N with one):
//   pool worker N, running lane N, then helping;
// - "pixlane-timeout-worker" (pxl-timed-N): lane N's runner; one given up
//   is replaced by a new one and may outlive its batch;
// - "pixlane-sampler": the activity samples of diagnostic mode;
// - in the window face, "pixlane-batch", the thread of one batch, and
//   "pixlane-forwarder" (pxl-forwarder), the one that hands its events on
//   (see below).
// (libimagequant's OpenMP threads are not ours.)
//
// The locks, each with its owner. None is held while another of ours is
// taken; two calls are made under a lock and must take none: the file-event
// observer (a test's hook) and exiv2 (which is not thread-safe).
// - engine: WorkerPool (the loop handed out), IdleHelpers (files offering
//   pieces) and its Job (one call's count of pieces done), the runner and
//   its watcher (RunnerState; the watcher gives a file up under it, waiting
//   for a backup step in progress, which holds no lock), TimeoutWorkerList
//   (runners given up);
// - diagnostics: the CSV's lines (DiagnosticLogger), the samples
//   (ActivitySampler);
// - optimizer: file claims (file_claims.cpp), temporary files in flight and
//   their name generator (temp_files.cpp), folders changed since the last
//   sync and the renames each sync covered (changed_folders.cpp), backup
//   folders known durable and backup copies waiting for their sync
//   (safe_replace.cpp), exiv2 (exif/tiff_block.cpp), and one PNG's candidate
//   table (candidate_evaluation.cpp);
// - platform: the file-event observer, the Windows console's lines;
// - window: the forwarder's queue, the batch record, the count of running
//   batches (CommandBridge), the shell's queue to the main loop.
// A WorkGate (util/work_gate.h) is one atomic word, so giving a file up
// under the runner's lock takes no other.
//
// What outlives a batch: a given-up runner with its RunnerState and LaneJob
// (copies of the settings, the task and the lane's calls, which it no
// longer calls) and its file (the item, its WorkGate, a ParallelFor holding
// the IdleHelpers); and, process-wide, the file claims, the temporary files
// in flight, the changed folders and rename syncs, and the backups waiting
// for theirs, so that the next batch and the face ending the process see
// what a given-up runner still does. In the window face the batch record and
// the batch control live as long as the window.
//
// From a worker to the page, two queues: a worker hands each event to the
// sink; in the window face it is kept in the batch record (the last of each
// kind, for a page that reloads) and put into the forwarder's queue; the
// forwarder thread writes it as JSON and puts it into the shell's queue,
// which the main loop empties into the page a few milliseconds later, many
// events in one script. The console's sink writes its lines at once.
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
