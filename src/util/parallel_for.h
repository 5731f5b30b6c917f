// How a piece of work hands independent calls to other threads when some are
// free, without knowing who provides them.
#pragma once

#include <cstddef>
#include <functional>

namespace pixlane {

// Runs body(i) for every i in [0, count) and returns once every call has
// returned. Calls may run at the same time on other threads and in any
// order, so they must not depend on one another; whoever combines their
// results does so by index, never by which call finished first. When calls
// throw, the first exception is rethrown here once all calls have ended.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

// Every call on the calling thread, in index order.
inline void run_in_order(std::size_t count, const std::function<void(std::size_t)>& body) {
    for (std::size_t i = 0; i < count; ++i) body(i);
}

}  // namespace pixlane
