// The two flags a face uses to steer a running batch, and what it may read
// of the batch at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace pixlane {

struct BatchControl {
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
    // Files started and not ended yet. A file counts before it reads the
    // pause flag, so once pause is set this number only falls.
    std::atomic<std::uint64_t> files_in_progress{0};
};

}  // namespace pixlane
