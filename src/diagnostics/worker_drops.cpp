/*
 * Joins consecutive samples with too few active workers into runs and returns the long, stalled
 * ones. A run opens at the first low sample, grows with each further one, and is judged by
 * is_real_drop when a sample recovers or the list ends. Samples must be in time order, since
 * durations are unsigned differences.
 */
#include "diagnostics/worker_drops.h"

#include <algorithm>
#include <optional>

namespace pixlane {
namespace {

bool is_real_drop(const DropEvent& e) {
    if (e.duration_ms < kMinDropMs) return false;
    const std::uint64_t progress = e.done_at_end > e.done_at_start ? e.done_at_end - e.done_at_start : 0;
    // Under one file per second counts as stalled: 11 files in 12000 ms is kept, 12 is not.
    const double rate = static_cast<double>(progress) / (static_cast<double>(e.duration_ms) / 1000.0);
    return rate < 1.0;
}

}  // namespace

std::vector<DropEvent> detect_worker_drops(const std::vector<ActivitySample>& samples, std::uint64_t threads) {
    std::vector<DropEvent> events;
    if (samples.empty() || threads < 2) return events;
    // Rounded up: with 3 threads half is 2, so one active worker is low.
    const std::uint64_t half = (threads + 1) / 2;

    std::optional<DropEvent> run;
    std::uint64_t previous_active = threads;
    const auto close_run = [&] {
        if (run && is_real_drop(*run)) events.push_back(*run);
        run.reset();
    };
    for (const ActivitySample& s : samples) {
        if (s.active_workers < half) {
            if (!run) {
                run = DropEvent{s.elapsed_ms,     s.elapsed_ms, 0,           previous_active,
                                s.active_workers, s.files_done, s.files_done};
            }
            run->end_ms = s.elapsed_ms;
            run->duration_ms = s.elapsed_ms - run->start_ms;
            run->lowest_active = std::min(run->lowest_active, s.active_workers);
            run->done_at_end = s.files_done;
        } else {
            close_run();
        }
        previous_active = s.active_workers;
    }
    // A run may still be open at the last sample.
    close_run();
    return events;
}

}  // namespace pixlane
