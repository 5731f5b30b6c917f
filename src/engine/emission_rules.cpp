#include "engine/emission_rules.h"

namespace pixlane {
namespace {

// True (and the clock moved to `now_us`) when `interval_us` has passed since
// the clock's last value. A worker whose reading is older than a value another
// worker just stored sees no time passed.
bool interval_passed(std::atomic<std::uint64_t>& last_us, std::uint64_t now_us, std::uint64_t interval_us) {
    const std::uint64_t last = last_us.load(std::memory_order_relaxed);
    if (now_us < last || now_us - last < interval_us) return false;
    last_us.store(now_us, std::memory_order_relaxed);
    return true;
}

}  // namespace

bool CollectionThrottle::should_report(std::chrono::steady_clock::time_point now) {
    if (now - last_ < kCollectingInterval) return false;
    last_ = now;
    return true;
}

std::uint64_t EmissionThrottle::now_us() const {
    const auto elapsed = std::chrono::steady_clock::now() - batch_start_;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

// Large files are always announced and leave the clock alone, so they never
// hold back the announcement of a small file.
bool EmissionThrottle::should_emit_file_started(std::uint64_t size) {
    if (size >= kLargeFileBytes) return true;
    return interval_passed(last_file_started_us_, now_us(), kFileStartedIntervalUs);
}

bool EmissionThrottle::should_emit_file_started(std::uint64_t size, std::uint64_t now) {
    if (size >= kLargeFileBytes) return true;
    return interval_passed(last_file_started_us_, now, kFileStartedIntervalUs);
}

namespace {

// The rules that report a completion whatever the clock says; they do not
// move the clock, only the time rule does.
bool always_reported(const FileResult& result, std::uint64_t index, std::uint64_t total) {
    return !result.success || index % kFileDoneEvery == 0 || index == total;
}

}  // namespace

bool EmissionThrottle::should_emit_file_done(const FileResult& result, std::uint64_t index, std::uint64_t total) {
    if (always_reported(result, index, total)) return true;
    return interval_passed(last_file_done_us_, now_us(), kFileDoneIntervalUs);
}

bool EmissionThrottle::should_emit_file_done(const FileResult& result, std::uint64_t index, std::uint64_t total,
                                             std::uint64_t now) {
    if (always_reported(result, index, total)) return true;
    return interval_passed(last_file_done_us_, now, kFileDoneIntervalUs);
}

}  // namespace pixlane
