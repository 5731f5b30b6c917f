/*
 * Reduces the rows of a batch to summary figures in a single pass. Hash maps translate an
 * extension or error key into a position in a result vector, which keeps the vectors in order of
 * first appearance. The heavy list is trimmed on the way, so its size does not grow with the
 * batch.
 */
#include "diagnostics/summary_stats.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "diagnostics/csv_rows.h"
#include "util/text.h"

namespace pixlane {
namespace {

// The first `chars` Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut falls on the first byte
        // of the next character and never splits one: "éa" cut to one character keeps two bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == chars) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

}  // namespace

void sort_heaviest_first(std::vector<HeavyFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const HeavyFile& a, const HeavyFile& b) { return a.total_ms > b.total_ms; });
}

SummaryStats accumulate_stats(const std::vector<DiagnosticRow>& rows) {
    SummaryStats s;
    // Starts at the maximum so that the first row replaces it; without rows it must stay 0.
    s.min_total = rows.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
    s.row_times.reserve(rows.size());
    std::unordered_map<std::string, std::size_t> ext_index;
    std::unordered_map<std::string, std::size_t> error_index;

    for (const DiagnosticRow& row : rows) {
        const StageTimings& t = row.timings;
        bool failed = false;
        ++s.count;
        switch (row.ending) {
            case FileEnding::Replaced: ++s.ok; break;
            case FileEnding::Kept:
            case FileEnding::EstimateKept: ++s.skipped; break;
            case FileEnding::Failed:
            case FileEnding::Faulted:
                ++s.error;
                failed = true;
                break;
            case FileEnding::TimedOut:
                ++s.timeout;
                failed = true;
                break;
            case FileEnding::Cancelled: ++s.cancelled; break;
        }

        s.stage_sums.decode_ms += t.decode_ms;
        s.stage_sums.encode_ms += t.encode_ms;
        s.stage_sums.io_ms += t.io_ms;
        s.stage_sums.metadata_ms += t.metadata_ms;
        s.stage_sums.filetime_ms += t.filetime_ms;
        s.stage_sums.backup_ms += t.backup_ms;
        s.total_sum += row.total_ms;
        s.max_total = std::max(s.max_total, row.total_ms);
        s.min_total = std::min(s.min_total, row.total_ms);
        s.bytes_before += row.size_before;
        s.bytes_after += row.size_after;

        const std::string ext = extension_key(row.file_path);
        // The candidate index is the current vector size, so a new key must be followed by its
        // push_back before anything else is added.
        const auto [ext_it, new_ext] = ext_index.try_emplace(ext, s.extensions.size());
        if (new_ext) s.extensions.push_back(ExtensionStats{.ext = ext});
        ExtensionStats& e = s.extensions[ext_it->second];
        ++e.count;
        e.total_ms += row.total_ms;
        e.decode_ms += t.decode_ms;
        e.encode_ms += t.encode_ms;
        e.io_ms += t.io_ms;
        e.size_before += row.size_before;
        e.size_after += row.size_after;
        if (failed) ++e.err;
        if (is_kept(row.ending)) ++e.skip;

        s.row_times.push_back(RowTimes{row.total_ms, t.decode_ms, t.encode_ms, t.io_ms, t.metadata_ms});

        s.heavy.push_back(HeavyFile{path_display(row.file_path), ext, row.total_ms, t.encode_ms, row.size_before});
        // A dropped entry has 30 at least as heavy ahead of it, so it cannot belong to the top 30.
        // After a cut, 31 more rows trigger the next one. Up to 60 entries remain at the end, not
        // sorted as a whole.
        if (s.heavy.size() == kHeavyListLimit) {
            sort_heaviest_first(s.heavy);
            s.heavy.resize(kHeavyListKeep);
        }

        if (failed && row.error_msg) {
            // Messages that differ only after the first 80 characters share one count.
            const std::string key = first_chars(*row.error_msg, kErrorKeyChars);
            const auto [err_it, new_err] = error_index.try_emplace(key, s.errors.size());
            if (new_err) s.errors.push_back(ErrorCount{key, 0});
            ++s.errors[err_it->second].count;
            if (row.ending == FileEnding::Faulted) ++s.faults;
        }
    }
    return s;
}

}  // namespace pixlane
