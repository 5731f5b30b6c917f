// Per-file time limit and fault isolation: a file runs on its own thread
// when a limit is set; a file that faults costs only that file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/idle_helpers.h"
#include "engine/per_file_task.h"

namespace pixlane {

inline constexpr const char* kTimeoutThreadName = "pixlane-timeout-worker";

// Timeout workers given up on during one batch.
class TimeoutWorkerList {
public:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void add(Worker worker);
    std::vector<Worker> take_all();

private:
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

struct EndOfBatchWait {
    std::uint64_t joined = 0;
    std::uint64_t detached = 0;
    std::uint64_t total = 0;
};

// Waits at most `bound` (polling every `poll`) for the given-up workers;
// those still running afterwards are detached and go on.
EndOfBatchWait end_of_batch_wait(TimeoutWorkerList& list, std::chrono::milliseconds bound = std::chrono::seconds(30),
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// The fault's text when it carries one, else "panic (unknown payload type)".
std::string fault_message(const std::exception_ptr& fault);

// "PANIC: {}" result for a faulted file.
FileOutcome fault_outcome(const std::filesystem::path& path, std::uint64_t size, const std::string& message);

// "TIMEOUT: encode took > {}s" result.
FileOutcome timeout_outcome(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit_seconds);

// Runs one pool worker's files under the time limit on a
// "pixlane-timeout-worker" thread of its own. The thread is reused from file
// to file (a thread per file costs more than a small file takes); a file that
// overruns its limit, or faults, gives the thread up, and the next file gets
// a new one. With `helpers`, idle workers help the file until it is given up.
class TimeoutRunner {
public:
    TimeoutRunner() = default;
    ~TimeoutRunner();
    TimeoutRunner(const TimeoutRunner&) = delete;
    TimeoutRunner& operator=(const TimeoutRunner&) = delete;

    FileOutcome run(const std::filesystem::path& path, const BatchSettings& settings, std::uint64_t limit_seconds,
                    std::uint64_t size, TimeoutWorkerList& given_up, const PerFileTask& task,
                    const std::shared_ptr<IdleHelpers>& helpers = nullptr);

    struct Shared;

private:
    bool start_helper();

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Runs task(path, settings) on a "pixlane-timeout-worker" thread and waits
// at most limit_seconds. A worker that does not answer in time (or ends
// without an answer because it faulted) is put into `given_up` and the
// timeout result is returned. When no thread can be started the task runs
// here, without a limit.
FileOutcome optimize_with_timeout(const std::filesystem::path& path, const BatchSettings& settings,
                                  std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                                  const PerFileTask& task, const std::shared_ptr<IdleHelpers>& helpers = nullptr);

}  // namespace pixlane
