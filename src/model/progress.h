// The records a batch reports: the per-file result, the five progress events,
// the batch summary, and the sink through which a face receives the events.
// JSON forms are in window/progress_json.h; the emission rules in
// engine/emission_rules.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/file_ending.h"

namespace pixlane {

// Made by file_outcome (model/file_outcome.h), which derives the three
// flags from the ending.
struct FileResult {
    std::filesystem::path input_path;
    std::filesystem::path output_path;
    std::uint64_t before_size = 0;
    std::uint64_t after_size = 0;
    bool success = false;
    bool skipped_no_benefit = false;
    bool cancelled = false;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    FileEnding ending = FileEnding::Failed;
    friend bool operator==(const FileResult&, const FileResult&) = default;
};

struct BatchSummary {
    std::uint64_t total = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
    std::uint64_t cancelled_count = 0;
    bool was_cancelled = false;
    std::uint64_t total_before = 0;
    std::uint64_t total_after = 0;
    std::uint64_t elapsed_ms = 0;
    std::string diagnostic_csv_path;
    std::string diagnostic_summary_path;
    std::string diagnostic_activity_path;
    friend bool operator==(const BatchSummary&, const BatchSummary&) = default;
};

struct CollectingEvent {
    std::uint64_t scanned = 0;
    // Only on the last report of a collection: how many files it took.
    std::optional<std::uint64_t> collected;
    // Also only on the last report: the folders not entered and the images
    // not taken because their path is longer than the system takes.
    std::uint64_t too_long_paths = 0;
};
struct StartedEvent {
    std::uint64_t total = 0;
    std::uint64_t threads = 0;
    std::uint64_t skipped_large = 0;
    // The collected sizes of the `total` files added up: what the bar of
    // work done runs to.
    std::uint64_t total_bytes = 0;
};
struct FileStartedEvent {
    std::filesystem::path path;
    std::uint64_t size = 0;
};
// The batch as of one completion, so that a face shows the work done and
// not only the files done (files go largest first, so the two differ).
struct BatchTally {
    // Collected sizes of the files that ran to an end in any way (cancelled
    // files, never started, left out).
    std::uint64_t done_bytes = 0;
    // Before minus after over the successes so far.
    std::int64_t saved_bytes = 0;
    // Files started and not ended yet.
    std::uint64_t in_progress = 0;
    // The pause flag as read for this event: while it is set, no file starts
    // and every completion is reported, so `in_progress` only falls.
    bool paused = false;
    friend bool operator==(const BatchTally&, const BatchTally&) = default;
};
struct FileDoneEvent {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    FileResult result;
    BatchTally tally;
};
// Why a batch had no file to process, from what collection and sizing saw.
enum class EmptyBatchReason {
    NoSuchPath,    // no input exists
    NoImage,       // the inputs hold no image file
    FormatFilter,  // every image was of a format switched off
    SizeLimit,     // every collected file was above the size limit
};

// The batch ended right after collection, with nothing to size or process.
constexpr bool ended_at_collection(EmptyBatchReason reason) { return reason != EmptyBatchReason::SizeLimit; }

struct FinishedEvent {
    BatchSummary summary;
    // Set exactly when the batch had no file to process.
    std::optional<EmptyBatchReason> empty_reason;
};

using ProgressEvent = std::variant<CollectingEvent, StartedEvent, FileStartedEvent, FileDoneEvent, FinishedEvent>;

// Where the engine hands its events. Called from the batch thread and from
// every worker at any time; must not block for long and never fails the batch.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void emit(ProgressEvent event) = 0;
};

// Folds the result list into the summary (diagnostic paths left empty).
BatchSummary summarize(const std::vector<FileResult>& results, std::uint64_t total, bool was_cancelled,
                       std::uint64_t elapsed_ms);

}  // namespace pixlane
