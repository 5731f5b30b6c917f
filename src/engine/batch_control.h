// The two flags a face uses to steer a running batch.
#pragma once

#include <atomic>

namespace pixlane {

struct BatchControl {
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
};

}  // namespace pixlane
