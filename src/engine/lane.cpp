#include "engine/lane.h"

#include <condition_variable>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace pixlane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t unix_ms_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

FileOutcome failed_outcome(FileEnding ending, const std::filesystem::path& path, std::uint64_t size, std::string error,
                           std::uint64_t elapsed_ms) {
    FileFacts facts;
    facts.ending = ending;
    facts.input = path;
    facts.output = path;
    facts.before_size = size;
    facts.error = std::move(error);
    facts.elapsed_ms = elapsed_ms;
    facts.thread = platform::current_thread_label();
    facts.unix_ms = unix_ms_now();
    return file_outcome(std::move(facts));
}

}  // namespace

void TimeoutWorkerList::add(Worker worker) {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
}

std::vector<TimeoutWorkerList::Worker> TimeoutWorkerList::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(workers_, {});
}

EndOfBatchWait end_of_batch_wait(TimeoutWorkerList& list, std::chrono::milliseconds bound,
                                 std::chrono::milliseconds poll) {
    std::vector<TimeoutWorkerList::Worker> remaining = list.take_all();
    EndOfBatchWait wait;
    wait.total = remaining.size();
    if (remaining.empty()) return wait;
    const Clock::time_point start = Clock::now();
    for (;;) {
        std::erase_if(remaining, [&](TimeoutWorkerList::Worker& w) {
            if (!w.finished->load()) return false;
            w.thread.join();
            ++wait.joined;
            return true;
        });
        if (remaining.empty()) return wait;
        if (Clock::now() - start >= bound) {
            for (auto& w : remaining) w.thread.detach();
            wait.detached = remaining.size();
            return wait;
        }
        std::this_thread::sleep_for(poll);
    }
}

std::string fault_message(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "panic (unknown payload type)";
    } catch (...) {
        return "panic (unknown payload type)";
    }
}

FileOutcome fault_outcome(const std::filesystem::path& path, std::uint64_t size, const std::string& message) {
    return failed_outcome(FileEnding::Faulted, path, size, "PANIC: " + message, 0);
}

FileOutcome timeout_outcome(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit_seconds) {
    const std::uint64_t elapsed = limit_seconds > std::numeric_limits<std::uint64_t>::max() / 1000
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : limit_seconds * 1000;
    return failed_outcome(FileEnding::TimedOut, path, size,
                          "TIMEOUT: encode took > " + std::to_string(limit_seconds) + "s", elapsed);
}

namespace {

// What every thread of one lane shares; owned jointly, as a given-up thread
// may outlive the batch.
struct LaneJob {
    LaneCalls calls;
    BatchSettings settings;
    PerFileTask task;
    std::string short_name;  // the runner's OS name
};

// One thread of a lane and the thread watching it.
struct RunnerState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<LaneFile> file;  // the file being run
    Clock::time_point started;
    bool given_up = false;  // set by the watcher: the file's result is no longer wanted
    bool faulted = false;   // the file faulted; the thread has ended
    bool ended = false;     // no file left; the thread has ended
    // The watcher waits, with no deadline, for a file committing its result:
    // the thread wakes it when that file is done.
    bool awaiting_commit = false;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// The deadline `limit_seconds` after `start`; none when it cannot be
// represented.
std::optional<Clock::time_point> deadline_from(Clock::time_point start, std::uint64_t limit_seconds) {
    const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start).count();
    if (headroom <= 0 || limit_seconds >= static_cast<std::uint64_t>(headroom)) return std::nullopt;
    return start + std::chrono::seconds(static_cast<std::int64_t>(limit_seconds));
}

void runner_loop(const std::shared_ptr<RunnerState>& state, const std::shared_ptr<const LaneJob>& job) {
    platform::set_current_thread_name(kTimeoutThreadName, job->short_name);
    for (;;) {
        std::optional<LaneFile> file = job->calls.next();
        if (!file) {
            std::lock_guard lock(state->mutex);
            state->ended = true;
            break;
        }
        const WorkItem item = file->item;
        const ParallelFor parallel = file->parallel;
        const std::shared_ptr<WorkGate> gate = file->gate;
        const std::size_t index = file->index;
        {
            // The watcher is not woken: it looks at the file when its sleep
            // for the previous deadline ends, which is never later than this
            // file's deadline.
            std::lock_guard lock(state->mutex);
            state->file = std::move(file);
            state->started = Clock::now();
        }
        std::optional<FileOutcome> outcome;
        try {
            outcome = job->task(item, job->settings, parallel, *gate);
        } catch (...) {
            // A fault ends the thread without a result; the watcher reports
            // the file as timed out.
        }
        bool wake_watcher = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->given_up) break;  // nobody reads the result, and the batch may be gone
            if (!outcome) {
                state->faulted = true;
                break;
            }
            state->file.reset();
            wake_watcher = std::exchange(state->awaiting_commit, false);
        }
        if (wake_watcher) state->changed.notify_all();
        job->calls.done(index, std::move(*outcome));
    }
    // Woken after the unlock, the watcher finds the lock free.
    state->changed.notify_all();
    state->finished->store(true);
}

// The files run on the calling thread, without a limit: the one place
// besides the runner where a fault is caught.
void run_lane_here(const LaneCalls& calls, const BatchSettings& settings, const PerFileTask& task) {
    while (std::optional<LaneFile> file = calls.next()) {
        std::optional<FileOutcome> outcome;
        std::string fault;
        try {
            outcome = task(file->item, settings, file->parallel, *file->gate);
        } catch (...) {
            fault = fault_message(std::current_exception());
        }
        calls.done(file->index, outcome ? std::move(*outcome) : fault_outcome(file->item.path, file->item.size, fault));
    }
}

}  // namespace

void run_lane(const LaneCalls& calls, const BatchSettings& settings, std::uint64_t limit_seconds, std::size_t lane,
              TimeoutWorkerList& given_up, const PerFileTask& task) {
    if (limit_seconds == 0) {
        run_lane_here(calls, settings, task);
        return;
    }
    const auto job =
        std::make_shared<const LaneJob>(LaneJob{calls, settings, task, kRunnerShortPrefix + std::to_string(lane)});
    for (;;) {
        auto state = std::make_shared<RunnerState>();
        std::thread thread;
        try {
            thread = std::thread(runner_loop, state, job);
        } catch (const std::system_error&) {
            run_lane_here(calls, settings, task);
            return;
        }
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->ended) {
                lock.unlock();
                thread.join();
                return;
            }
            if (state->faulted) break;
            // A file putting its result in place runs to its end and is
            // reported as it ends, however long that takes.
            if (state->file && state->file->gate->committed()) {
                state->awaiting_commit = true;
                state->changed.wait(lock);
                continue;
            }
            std::optional<Clock::time_point> deadline;
            if (state->file) deadline = deadline_from(state->started, limit_seconds);
            if (deadline && Clock::now() >= *deadline) {
                // Waits for a backup copy under way; refused once the file
                // has committed, and then looked at again above.
                if (state->file->gate->give_up()) break;
                continue;
            }
            if (!state->file) {
                // Idle or between files: look again one limit from now, as
                // no file started meanwhile can reach its deadline sooner.
                deadline = deadline_from(Clock::now(), limit_seconds);
            }
            if (deadline) {
                state->changed.wait_until(lock, *deadline);
            } else {
                state->changed.wait(lock);
            }
        }
        // Overran or faulted: the thread stops at its next check (or has
        // ended), and a new one takes the next file.
        state->given_up = true;
        LaneFile file = std::move(*state->file);
        state->file.reset();
        lock.unlock();
        given_up.add({std::move(thread), state->finished});
        calls.done(file.index, timeout_outcome(file.item.path, file.item.size, limit_seconds));
    }
}

FileOutcome optimize_with_timeout(const std::filesystem::path& path, const BatchSettings& settings,
                                  std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                                  const PerFileTask& task, const std::shared_ptr<IdleHelpers>& helpers) {
    bool taken = false;
    std::optional<FileOutcome> result;
    LaneCalls calls;
    calls.next = [&]() -> std::optional<LaneFile> {
        if (std::exchange(taken, true)) return std::nullopt;
        auto gate = std::make_shared<WorkGate>();
        ParallelFor parallel = helpers ? helpers->for_file(gate) : ParallelFor(run_in_order);
        return LaneFile{0, WorkItem{path, size, std::nullopt}, std::move(parallel), std::move(gate)};
    };
    calls.done = [&](std::size_t, FileOutcome outcome) { result = std::move(outcome); };
    run_lane(calls, settings, limit_seconds, 0, given_up, task);
    return std::move(*result);
}

}  // namespace pixlane
