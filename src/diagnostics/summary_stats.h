// The figures behind the diagnostic summary, gathered in one pass over the
// rows of a batch: counts per outcome, time and size sums, per-extension
// figures, the heaviest files and the most frequent errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/file_outcome.h"

namespace pixlane {

struct ExtensionStats {
    std::string ext;  // lower-cased, empty when the file has none
    std::uint64_t count = 0;
    std::uint64_t total_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t io_ms = 0;
    std::uint64_t size_before = 0;
    std::uint64_t size_after = 0;
    std::uint64_t err = 0;   // failed, faulted and timed out
    std::uint64_t skip = 0;  // kept, by the estimate or not
};

// The times of one row that the halves comparison needs.
struct RowTimes {
    std::uint64_t total_ms = 0;
    std::uint64_t decode_ms = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t io_ms = 0;
    std::uint64_t metadata_ms = 0;
};

struct HeavyFile {
    std::string path;
    std::string ext;
    std::uint64_t total_ms = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t size_before = 0;
};

struct ErrorCount {
    std::string key;  // the first 80 characters of the message
    std::uint64_t count = 0;
};

struct SummaryStats {
    std::uint64_t count = 0;
    std::uint64_t ok = 0;
    std::uint64_t skipped = 0;
    std::uint64_t error = 0;
    std::uint64_t timeout = 0;
    std::uint64_t cancelled = 0;
    StageTimings stage_sums;
    std::uint64_t total_sum = 0;
    std::uint64_t max_total = 0;
    std::uint64_t min_total = 0;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
    std::vector<ExtensionStats> extensions;  // in order of first appearance
    std::vector<RowTimes> row_times;         // in row order
    std::vector<HeavyFile> heavy;            // at most kHeavyListLimit entries
    std::vector<ErrorCount> errors;          // in order of first appearance
    std::uint64_t faults = 0;
};

// The heavy list is kept short while accumulating: when it reaches the limit
// it is sorted and cut to its best kHeavyListKeep entries.
inline constexpr std::size_t kHeavyListLimit = 61;
inline constexpr std::size_t kHeavyListKeep = 30;
inline constexpr std::size_t kErrorKeyChars = 80;

SummaryStats accumulate_stats(const std::vector<DiagnosticRow>& rows);

// Sorts by total_ms, largest first, keeping the order of equal entries.
void sort_heaviest_first(std::vector<HeavyFile>& files);

}  // namespace pixlane
