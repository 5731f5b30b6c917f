// When the engine emits its throttled events: "collecting" during the walk,
// and "file_started" / "file_done" on the workers. The rules keep the event
// stream small for batches of tens of thousands of files while every large
// file, every failure and the last file are always reported.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "model/progress.h"

namespace pixlane {

// Files of this size or more always get "file_started".
inline constexpr std::uint64_t kLargeFileBytes = 10'485'760;
inline constexpr std::uint64_t kFileStartedIntervalUs = 200'000;
inline constexpr std::uint64_t kFileDoneIntervalUs = 100'000;
// Every n-th completion is reported whatever the clock says.
inline constexpr std::uint64_t kFileDoneEvery = 25;
inline constexpr std::chrono::milliseconds kCollectingInterval{250};

// The "collecting" clock of one collection; used by a single thread.
class CollectionThrottle {
public:
    explicit CollectionThrottle(std::chrono::steady_clock::time_point start) : last_(start) {}

    // True when at least 250 ms have passed since the clock was last set;
    // the clock is then set to `now`.
    bool should_report(std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point last_;
};

// The two per-file throttle clocks of one batch, shared by all workers.
// Times are microseconds since the batch start; both clocks start at 0.
// Each check reads its clock and then writes it without a lock: two workers
// racing may let one extra event through or hold one back, which is
// harmless, and the atomics keep the race free of undefined behaviour.
class EmissionThrottle {
public:
    explicit EmissionThrottle(std::chrono::steady_clock::time_point batch_start) : batch_start_(batch_start) {}

    // Before a file is processed.
    bool should_emit_file_started(std::uint64_t size);
    bool should_emit_file_started(std::uint64_t size, std::uint64_t now_us);

    // After a file completed; `index` is its completion number from 1.
    bool should_emit_file_done(const FileResult& result, std::uint64_t index, std::uint64_t total);
    bool should_emit_file_done(const FileResult& result, std::uint64_t index, std::uint64_t total,
                               std::uint64_t now_us);

    // Microseconds from the batch start to now (0 if the clock went backwards).
    std::uint64_t now_us() const;

private:
    std::chrono::steady_clock::time_point batch_start_;
    std::atomic<std::uint64_t> last_file_started_us_{0};
    std::atomic<std::uint64_t> last_file_done_us_{0};
};

}  // namespace pixlane
