#include "engine/executor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/emission_rules.h"
#include "engine/idle_helpers.h"
#include "engine/input_collection.h"
#include "engine/output_owners.h"
#include "engine/lane.h"
#include "engine/worker_pool.h"
#include "diagnostics/diagnostic_logger.h"
#include "diagnostics/summary_report.h"
#include "optimizer/changed_folders.h"
#include "optimizer/pipeline.h"
#include "platform/platform.h"

namespace pixlane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPausePoll = std::chrono::milliseconds(100);

std::unique_ptr<WorkerPool> build_pool(std::uint64_t workers, unsigned total_cpus, bool timed) {
    const char* short_prefix = timed ? kWatcherShortPrefix : kWorkerShortPrefix;
    try {
        return std::make_unique<WorkerPool>(static_cast<std::size_t>(workers), kWorkerNamePrefix, short_prefix);
    } catch (const std::system_error&) {}
    // The pool could not be built: fall back to one worker per processor.
    try {
        return std::make_unique<WorkerPool>(total_cpus, kWorkerNamePrefix, short_prefix);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

FileOutcome cancelled_outcome(const WorkItem& item) {
    FileFacts facts;
    facts.ending = FileEnding::Cancelled;
    facts.input = item.path;
    facts.output = item.path;
    facts.before_size = item.size;
    facts.after_size = item.size;
    return file_outcome(std::move(facts));
}

FileOutcome optimize_gated_file(const WorkItem& item, const BatchSettings& settings, const ParallelFor& parallel,
                                WorkGate& gate) {
    return optimize_file(item, settings, parallel, gate);
}

// Everything the workers of one batch share.
struct BatchState {
    const BatchSettings& settings;
    BatchControl& control;
    ProgressSink& sink;
    const PerFileTask& task;
    const std::vector<WorkItem>& items;
    DiagnosticLogger& diagnostics;
    EmissionThrottle throttle;
    TimeoutWorkerList given_up;
    std::atomic<std::size_t> next_item{0};  // the lanes claim files in list order
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::int64_t> active_workers{0};
    std::atomic<std::uint64_t> sampled_done{0};
    std::vector<FileOutcome> outcomes;
    // Workers with no file left help the files still running; closed when
    // the last file is done.
    std::shared_ptr<IdleHelpers> helpers;
    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<std::int64_t> saved_bytes{0};
};

// Records a file's outcome; the one that completes the batch closes the
// help for running files. A cancelled file is neither logged nor reported,
// a faulted one is logged but gets no event.
void finish_file(BatchState& batch, std::size_t i, FileOutcome outcome) {
    const FileEnding ending = outcome.result.ending;
    const std::uint64_t total = batch.items.size();
    const std::uint64_t index = batch.done.fetch_add(1) + 1;
    // A cancelled file did no work: the bar of a cancelled batch stays where the work stopped.
    const std::uint64_t size = ending == FileEnding::Cancelled ? 0 : batch.items[i].size;
    BatchTally tally;
    tally.done_bytes = batch.done_bytes.fetch_add(size) + size;
    const FileResult& result = outcome.result;
    const auto saved = result.success ? static_cast<std::int64_t>(result.before_size - result.after_size) : 0;
    tally.saved_bytes = batch.saved_bytes.fetch_add(saved) + saved;
    outcome.row.index = index;
    if (ending != FileEnding::Cancelled) {
        tally.in_progress = batch.control.files_in_progress.fetch_sub(1) - 1;
        write_row(batch.diagnostics, outcome.row);
        // While paused every completion is reported, so a face sees the
        // files in progress run out.
        tally.paused = batch.control.pause.load();
        if (ending != FileEnding::Faulted &&
            (tally.paused || batch.throttle.should_emit_file_done(outcome.result, index, total))) {
            batch.sink.emit(FileDoneEvent{index, total, outcome.result, tally});
        }
    }
    batch.active_workers.fetch_sub(1);
    batch.sampled_done.fetch_add(1);
    batch.outcomes[i] = std::move(outcome);
    if (index == total) batch.helpers->close();
}

// Takes file i: waits while the batch is paused, and records a cancelled
// file at once. The file to run, or none when it was cancelled.
std::optional<LaneFile> start_file(BatchState& batch, std::size_t i) {
    const WorkItem& item = batch.items[i];
    BatchControl& control = batch.control;
    batch.active_workers.fetch_add(1);
    for (;;) {
        while (control.pause.load() && !control.cancel.load()) std::this_thread::sleep_for(kPausePoll);
        if (control.cancel.load()) {
            finish_file(batch, i, cancelled_outcome(item));
            return std::nullopt;
        }
        // Counted before the pause flag is read again: a pause set after
        // that read finds this file among those in progress.
        control.files_in_progress.fetch_add(1);
        if (!control.pause.load()) break;
        control.files_in_progress.fetch_sub(1);
    }
    if (batch.throttle.should_emit_file_started(item.size)) batch.sink.emit(FileStartedEvent{item.path, item.size});
    auto gate = std::make_shared<WorkGate>();
    ParallelFor parallel = batch.helpers->for_file(gate);
    return LaneFile{i, item, std::move(parallel), std::move(gate)};
}

// One lane's files, claimed in list order until none is left: run on this
// thread, or under the time limit on the lane's runner.
void run_lane(BatchState& batch, std::size_t lane) {
    LaneCalls calls;
    calls.next = [&batch]() -> std::optional<LaneFile> {
        for (;;) {
            const std::size_t i = batch.next_item.fetch_add(1);
            if (i >= batch.items.size()) return std::nullopt;
            if (std::optional<LaneFile> file = start_file(batch, i)) return file;
        }
    };
    calls.done = [&batch](std::size_t i, FileOutcome outcome) { finish_file(batch, i, std::move(outcome)); };
    run_lane(calls, batch.settings, batch.settings.per_file_timeout_sec, lane, batch.given_up, batch.task);
}

}  // namespace

std::uint64_t effective_threads(const Concurrency& concurrency, unsigned total_cpus) {
    const std::uint64_t cpus = total_cpus == 0 ? 4 : total_cpus;
    if (concurrency.threads == 0) {
        const std::uint64_t percent = std::clamp<std::uint64_t>(concurrency.cpu_percent, 10, 100);
        return std::max<std::uint64_t>(cpus * percent / 100, 1);
    }
    return std::min(concurrency.threads, cpus);
}

std::vector<FileResult> run_batch(const std::vector<std::filesystem::path>& inputs, const BatchSettings& settings,
                                  BatchControl& control, ProgressSink& sink, const BatchOptions& options) {
    CollectedInputs collected = collect_inputs(inputs, settings, sink);
    if (collected.files.empty()) {
        sink.emit(FinishedEvent{{}, collected.why_empty});
        return {};
    }

    const Clock::time_point batch_start = Clock::now();
    const unsigned total_cpus = options.total_cpus != 0 ? options.total_cpus : platform::processor_count();
    const std::uint64_t threads = effective_threads(settings.concurrency, total_cpus);
    std::unique_ptr<WorkerPool> pool =
        build_pool(threads, total_cpus == 0 ? 4 : total_cpus, settings.per_file_timeout_sec > 0);

    SizedWorkList work = limit_and_order(std::move(collected.files), settings.max_file_size_mb);
    std::uint64_t total_bytes = 0;
    for (const WorkItem& item : work.items) total_bytes += item.size;
    sink.emit(StartedEvent{work.items.size(), threads, work.skipped_large, total_bytes});

    // Each output name's owner is settled before any file runs.
    const PerFileTask task = refusing_lost_outputs(options.task ? options.task : PerFileTask(optimize_gated_file),
                                                   work.items, lost_output_names(work.items, settings));
    const std::unique_ptr<DiagnosticLogger> diagnostics = create_logger(settings);
    BatchState batch{settings, control, sink, task, work.items, *diagnostics, EmissionThrottle(batch_start),
                     {},       {},      {},   {},   {},         {},           std::make_shared<IdleHelpers>()};
    batch.outcomes.resize(work.items.size());
    std::unique_ptr<ActivitySampler> sampler;
    if (diagnostics->enabled) sampler = start_sampler(batch.active_workers, batch.sampled_done);

    if (work.items.empty()) {
        // Every file was above the size limit: nothing to run.
    } else if (pool) {
        // One lane per worker; a worker whose lane has no file left helps.
        pool->parallel_for_workers(
            pool->size(), [&](std::size_t, std::size_t worker) { run_lane(batch, worker); },
            [&](std::size_t) { batch.helpers->help(control.pause); });
    } else {
        run_lane(batch, 0);
    }
    pool.reset();

    const EndOfBatchWait wait = end_of_batch_wait(batch.given_up, options.end_wait_bound);
    // What the batch reports done is on the disk under its new names.
    sync_changed_folders();
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - batch_start).count());

    std::vector<FileResult> results;
    std::vector<DiagnosticRow> rows;
    results.reserve(batch.outcomes.size());
    rows.reserve(diagnostics->enabled ? batch.outcomes.size() : 0);
    for (FileOutcome& o : batch.outcomes) {
        results.push_back(std::move(o.result));
        if (diagnostics->enabled) rows.push_back(std::move(o.row));
    }

    BatchSummary summary = summarize(results, work.items.size(), control.cancel.load(), elapsed_ms);
    std::vector<ActivitySample> samples = sampler ? stop_sampler(*sampler) : std::vector<ActivitySample>{};
    if (diagnostics->enabled) {
        const std::string text = build_summary(
            SummaryInputs{settings, threads, std::move(rows), samples, elapsed_ms, wait.joined, wait.detached});
        finish_logs(*diagnostics, text, samples);
    }
    DiagnosticDisplayPaths paths = display_paths(*diagnostics);
    summary.diagnostic_csv_path = std::move(paths.csv);
    summary.diagnostic_summary_path = std::move(paths.summary);
    summary.diagnostic_activity_path = std::move(paths.activity);
    FinishedEvent finished{std::move(summary), std::nullopt};
    if (work.items.empty()) finished.empty_reason = EmptyBatchReason::SizeLimit;
    sink.emit(std::move(finished));
    return results;
}

}  // namespace pixlane
