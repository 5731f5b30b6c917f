// Finds the stretches of a batch where workers dropped out: fewer than half
// of them held a file for ten seconds or more while the batch made almost no
// progress.
#pragma once

#include <cstdint>
#include <vector>

#include "diagnostics/activity_sampler.h"

namespace pixlane {

struct DropEvent {
    std::uint64_t start_ms = 0;  // since the sampler started
    std::uint64_t end_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t active_before = 0;
    std::uint64_t lowest_active = 0;
    std::uint64_t done_at_start = 0;
    std::uint64_t done_at_end = 0;
    friend bool operator==(const DropEvent&, const DropEvent&) = default;
};

// A short dip is normal at the tail of a batch; only long, stalled ones count.
inline constexpr std::uint64_t kMinDropMs = 10000;

std::vector<DropEvent> detect_worker_drops(const std::vector<ActivitySample>& samples, std::uint64_t threads);

}  // namespace pixlane
