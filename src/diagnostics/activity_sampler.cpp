/*
 * Copies two atomic counters into a list at a fixed interval on a background thread. The
 * constructor starts the thread, run() sleeps on the condition variable between samples, and
 * stop() sets the flag, wakes and joins the thread, then returns a copy of the list. The
 * destructor goes through stop() as well, because destroying a joinable std::thread would
 * terminate the program.
 */
#include "diagnostics/activity_sampler.h"

#include <system_error>

#include "platform/platform.h"

namespace pixlane {

ActivitySampler::ActivitySampler(const std::atomic<std::int64_t>& active_workers,
                                 const std::atomic<std::uint64_t>& files_done, std::chrono::milliseconds interval)
    : active_workers_(active_workers),
      files_done_(files_done),
      interval_(interval),
      start_(std::chrono::steady_clock::now()) {
    samples_.reserve(kPresizedSamples);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a thread the batch still runs; it just has no activity log.
    }
}

ActivitySampler::~ActivitySampler() { (void)stop(); }

void ActivitySampler::run() {
    platform::set_current_thread_name(kSamplerThreadName);
    std::unique_lock lock(mutex_);
    // A timeout with stop_ unset returns false and leads to a sample; a set stop_ ends the loop.
    // The mutex is released only while waiting, so the push below happens under it.
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        const std::int64_t active = active_workers_.load();
        // A negative count is stored as 0, since the cast would turn -1 into a huge number.
        samples_.push_back(ActivitySample{static_cast<std::uint64_t>(elapsed.count()),
                                          active < 0 ? 0 : static_cast<std::uint64_t>(active), files_done_.load()});
    }
}

// A repeated call finds nothing to join and returns the same samples.
std::vector<ActivitySample> ActivitySampler::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return samples_;
}

std::unique_ptr<ActivitySampler> start_sampler(const std::atomic<std::int64_t>& active_workers,
                                               const std::atomic<std::uint64_t>& files_done) {
    return std::make_unique<ActivitySampler>(active_workers, files_done);
}

std::vector<ActivitySample> stop_sampler(ActivitySampler& sampler) { return sampler.stop(); }

}  // namespace pixlane
