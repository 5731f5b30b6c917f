// The lane: how every file of a batch runs. A lane takes files one after
// another and runs them on its own thread, or under a time limit on a
// runner thread it watches; a file that faults costs only that file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/idle_helpers.h"
#include "engine/per_file_task.h"

namespace pixlane {

// The diagnostic log's label of a lane's runner thread; its OS name is
// kRunnerShortPrefix and the lane's number (the OS keeps 15 characters).
inline constexpr const char* kTimeoutThreadName = "pixlane-timeout-worker";
inline constexpr const char* kRunnerShortPrefix = "pxl-timed-";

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

// A file a lane runs: its place in the batch and copies of what its
// thread needs, as a runner thread may outlive the batch.
struct LaneFile {
    std::size_t index = 0;
    WorkItem item;
    ParallelFor parallel = run_in_order;
    // Gives the file up when its limit runs out (unless it is already
    // putting its result in place); its work and its idle helpers then stop.
    std::shared_ptr<WorkGate> gate = std::make_shared<WorkGate>();
};

// What a lane asks of its batch. Only called from a thread the lane has not
// given up on, so the calls may refer to the batch.
struct LaneCalls {
    // The next file to run; none when the batch has no file left.
    std::function<std::optional<LaneFile>()> next;
    // A file's outcome; its ending tells a fault (FileEnding::Faulted) from
    // a file that ran.
    std::function<void(std::size_t index, FileOutcome outcome)> done;
};

// Runs one lane's files, taken from `calls.next` one after another and each
// reported through `calls.done`. Without a limit (`limit_seconds` 0) they
// run on the calling thread, and a fault gives the "PANIC" result. With a
// limit a runner thread ("pixlane-timeout-worker", OS name "pxl-timed-<lane>")
// runs them and the calling thread only sleeps until the running file's
// deadline, so a small file costs no hand-over between threads. A file that
// overruns its limit (or faults: its runner then ends without an answer) is
// reported as timed out from here, its runner is put into `given_up` and a
// new runner takes the next file; the given-up work stops at its next check
// and leaves the file as it was. A file already putting its result in place
// when its limit runs out is reported as it ends. When no thread can be
// started, the files run here without a limit.
void run_lane(const LaneCalls& calls, const BatchSettings& settings, std::uint64_t limit_seconds, std::size_t lane,
              TimeoutWorkerList& given_up, const PerFileTask& task);

// Runs task(path, settings) on a "pixlane-timeout-worker" thread and waits
// at most limit_seconds. A worker that does not answer in time (or ends
// without an answer because it faulted) is put into `given_up` and the
// timeout result is returned. When no thread can be started the task runs
// here, without a limit, and a fault gives the "PANIC" result.
FileOutcome optimize_with_timeout(const std::filesystem::path& path, const BatchSettings& settings,
                                  std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                                  const PerFileTask& task, const std::shared_ptr<IdleHelpers>& helpers = nullptr);

}  // namespace pixlane
