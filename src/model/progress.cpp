#include "model/progress.h"

namespace pixlane {

BatchSummary summarize(const std::vector<FileResult>& results, std::uint64_t total, bool was_cancelled,
                       std::uint64_t elapsed_ms) {
    BatchSummary s;
    s.total = total;
    for (const FileResult& r : results) {
        if (is_success(r.ending)) {
            ++s.success_count;
            s.total_before += r.before_size;
            s.total_after += r.after_size;
        }
        if (is_kept(r.ending)) ++s.skipped_count;
        if (r.ending == FileEnding::Cancelled) ++s.cancelled_count;
    }
    s.failed_count = total - s.success_count - s.cancelled_count;
    s.was_cancelled = was_cancelled;
    s.elapsed_ms = elapsed_ms;
    return s;
}

}  // namespace pixlane
