// The "pixlane-sampler" thread of diagnostic mode: once a second it records
// how many workers hold a file and how many files are done, so a slow batch
// tail can be told apart from workers dropping out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pixlane {

inline constexpr const char* kSamplerThreadName = "pixlane-sampler";
inline constexpr std::chrono::milliseconds kSampleInterval{1000};
// Ten minutes of samples before the list has to grow.
inline constexpr std::size_t kPresizedSamples = 600;

struct ActivitySample {
    std::uint64_t elapsed_ms = 0;  // since the sampler started
    std::uint64_t active_workers = 0;
    std::uint64_t files_done = 0;
    friend bool operator==(const ActivitySample&, const ActivitySample&) = default;
};

class ActivitySampler {
public:
    // Reads the two counters of the executor; both must outlive the sampler.
    ActivitySampler(const std::atomic<std::int64_t>& active_workers, const std::atomic<std::uint64_t>& files_done,
                    std::chrono::milliseconds interval = kSampleInterval);
    ~ActivitySampler();
    ActivitySampler(const ActivitySampler&) = delete;
    ActivitySampler& operator=(const ActivitySampler&) = delete;

    // Ends the thread and returns the samples taken. A stop wakes the thread
    // at once: a batch shorter than one interval has no sample.
    std::vector<ActivitySample> stop();

private:
    void run();

    const std::atomic<std::int64_t>& active_workers_;
    const std::atomic<std::uint64_t>& files_done_;
    const std::chrono::milliseconds interval_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;  // guards stop_ and samples_
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<ActivitySample> samples_;
    std::thread thread_;
};

// Starts the sampler thread; when no thread can be started the sampler
// simply records nothing.
std::unique_ptr<ActivitySampler> start_sampler(const std::atomic<std::int64_t>& active_workers,
                                               const std::atomic<std::uint64_t>& files_done);

std::vector<ActivitySample> stop_sampler(ActivitySampler& sampler);

}  // namespace pixlane
