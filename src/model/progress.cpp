#include "model/progress.h"

namespace pixlane {

BatchSummary summarize(const std::vector<FileResult>& results, std::uint64_t total, bool was_cancelled,
                       std::uint64_t elapsed_ms) {
    BatchSummary s;
    s.total = total;
    for (const FileResult& r : results) {
        switch (r.ending) {
            case FileEnding::Kept:
            case FileEnding::EstimateKept: ++s.skipped_count; [[fallthrough]];
            case FileEnding::Replaced:
                ++s.success_count;
                s.total_before += r.before_size;
                s.total_after += r.after_size;
                break;
            case FileEnding::Cancelled: ++s.cancelled_count; break;
            case FileEnding::Failed:
            case FileEnding::TimedOut:
            case FileEnding::Faulted: break;
        }
    }
    s.failed_count = total - s.success_count - s.cancelled_count;
    s.was_cancelled = was_cancelled;
    s.elapsed_ms = elapsed_ms;
    return s;
}

}  // namespace pixlane
