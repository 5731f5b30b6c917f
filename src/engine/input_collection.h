// Turns the paths a user gave into the batch's work list: which files are
// collected (extension, format filter, excluded folders and system locations,
// temporary and lock files), the folder walk with its "collecting" reports,
// and the sizing, size limit and largest-first order. Looks only at names and
// file-system metadata, never at file contents.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "model/batch_settings.h"
#include "model/progress.h"
#include "optimizer/work_item.h"

namespace pixlane {

// The extension (lower-cased, valid Unicode) names a format the filter admits.
bool is_supported_extension(const std::filesystem::path& path, const FormatFilter& filter);

// Never to be touched: tool and version-control folders, the program's own
// backup folders (by last component), and protected system locations
// (anywhere in the path, case-insensitively, "\" read as "/").
bool is_excluded_entry(const std::filesystem::path& path);

// A temporary, lock or system file by its name, or a file below an excluded
// folder.
bool is_junk_file(const std::filesystem::path& path);

using CollectionClock = std::function<std::chrono::steady_clock::time_point()>;

struct CollectedInputs {
    std::vector<WorkItem> files;  // each with its size from the walk's look at it
    // Why nothing was taken; none when `files` is not empty.
    std::optional<EmptyBatchReason> why_empty;
};

// Files to process, in discovery order: inputs in the given order, folder
// entries in the order the file system lists them, each file once (the same
// file reached again through another path is left out). Folders are walked
// to all depths when `settings.recursive`, else their own entries only;
// links inside a walked folder are never entered. Unreadable inputs and
// entries are skipped silently. Reports "collecting" at most every 250 ms
// while walking and once at the end with the final count and the number of
// files taken.
CollectedInputs collect_inputs(const std::vector<std::filesystem::path>& inputs, const BatchSettings& settings,
                               ProgressSink& sink);

// Same, reading time from `clock` (tests drive the 250 ms rule with it).
CollectedInputs collect_inputs(const std::vector<std::filesystem::path>& inputs, const BatchSettings& settings,
                               ProgressSink& sink, const CollectionClock& clock);

struct SizedWorkList {
    std::vector<WorkItem> items;  // largest first, equal sizes in collected order
    std::uint64_t skipped_large = 0;
};

// Leaves out files above `max_file_size_mb` MiB (0 = no limit; exactly the
// limit is kept) and orders the rest largest first with a stable sort.
SizedWorkList limit_and_order(std::vector<WorkItem> collected, std::uint64_t max_file_size_mb);

}  // namespace pixlane
