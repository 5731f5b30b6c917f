/*
 * Runs a file's task on a helper thread while the calling thread waits for the answer up to a time
 * limit. The two exchange a job and a result through one mutex-guarded block of state, and the
 * helper is kept for the next file as long as it answers. When the deadline passes or the task
 * throws, the caller gives the helper up, moves its thread into a list and returns a timeout
 * result; the next file then gets a new helper. Draining that list joins the threads that have
 * finished and, after a bounded wait, detaches the rest.
 */
#include "engine/timeout_guard.h"

#include <condition_variable>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/platform.h"

namespace pixlane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t unix_ms_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A system clock set before 1970 gives a negative count, which the unsigned cast would turn
    // into a huge number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

FileOutcome failed_outcome(const std::filesystem::path& path, std::uint64_t size, std::string error,
                           const char* outcome, std::uint64_t elapsed_ms) {
    FileOutcome o;
    // Copies `error`, so it has to come before the row takes the text by move.
    o.result = FileResult{path, path, size, 0, false, false, false, error, elapsed_ms};
    o.row.file_path = path;
    o.row.thread = platform::current_thread_label();
    o.row.error_msg = std::move(error);
    o.row.outcome = outcome;
    o.row.unix_ms = unix_ms_now();
    o.row.size_before = size;
    o.row.size_after = 0;
    o.row.total_ms = elapsed_ms;
    return o;
}

// Deadline for a limit, or none when now + limit cannot be represented.
std::optional<Clock::time_point> deadline_after(std::uint64_t limit_seconds) {
    const Clock::time_point now = Clock::now();
    const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    // Testing the limit against the headroom first keeps the signed cast and the addition below
    // from overflowing.
    if (headroom <= 0 || limit_seconds >= static_cast<std::uint64_t>(headroom)) return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::int64_t>(limit_seconds));
}

}  // namespace

void TimeoutWorkerList::add(Worker worker) {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
}

std::vector<TimeoutWorkerList::Worker> TimeoutWorkerList::take_all() {
    std::lock_guard lock(mutex_);
    // The caller becomes the owner of the threads and the list is left empty, so a second call
    // returns just the workers added since.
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
        // A helper sets `finished` as its last step, so the join waits for little more than the
        // thread's exit.
        std::erase_if(remaining, [&](TimeoutWorkerList::Worker& w) {
            if (!w.finished->load()) return false;
            w.thread.join();
            ++wait.joined;
            return true;
        });
        if (remaining.empty()) return wait;
        // Tested after the sweep, so even a bound of 0 collects workers that have already
        // finished. The last sleep can carry the wait past the bound by about one poll.
        if (Clock::now() - start >= bound) {
            // Destroying a joinable std::thread terminates the process, so these are detached
            // before `remaining` goes out of scope.
            for (auto& w : remaining) w.thread.detach();
            wait.detached = remaining.size();
            return wait;
        }
        std::this_thread::sleep_for(poll);
    }
}

// Rethrows the fault to find its type, so `fault` must not be null. The text is copied into the
// returned string, as what() points into the exception.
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
    return failed_outcome(path, size, "PANIC: " + message, "error", 0);
}

FileOutcome timeout_outcome(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit_seconds) {
    // A limit of 30 gives 30000 ms; one so large that the product would wrap is reported as the
    // largest value instead.
    const std::uint64_t elapsed = limit_seconds > std::numeric_limits<std::uint64_t>::max() / 1000
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : limit_seconds * 1000;
    return failed_outcome(path, size, "TIMEOUT: encode took > " + std::to_string(limit_seconds) + "s", "timeout",
                          elapsed);
}

// What a pool worker and its timeout helper share. The helper owns copies
// of everything a file needs: it may outlive the batch that started it.
struct TimeoutRunner::Shared {
    struct Job {
        std::filesystem::path path;
        BatchSettings settings;
        PerFileTask task;
        ParallelFor parallel;
    };
    // Guards the job, the result and the three flags. Both sides wait on `changed`, so each tests
    // its own condition again after waking.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> job;
    std::optional<FileOutcome> result;
    bool closed = false;    // the helper has ended
    bool given_up = false;  // nobody waits for the helper's work any more
    bool stop = false;      // the idle helper is no longer needed
    // Atomic and held by its own pointer, so end_of_batch_wait can poll it without the mutex after
    // the runner has let go of this state.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

namespace {

void helper_loop(const std::shared_ptr<TimeoutRunner::Shared>& shared) {
    platform::set_current_thread_name(kTimeoutThreadName);
    for (;;) {
        std::optional<TimeoutRunner::Shared::Job> job;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->job.has_value() || shared->stop; });
            // A job already posted is taken even when `stop` is set as well.
            if (!shared->job) break;
            job = std::move(shared->job);
            // Moving from an optional leaves it engaged; without the reset the next wait would
            // return at once with an emptied job.
            shared->job.reset();
        }
        std::optional<FileOutcome> outcome;
        try {
            outcome = job->task(job->path, job->settings, job->parallel);
        } catch (...) {
            // A fault ends the helper without a result; the waiting worker
            // reports the file as timed out.
            break;
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->given_up) break;  // the result is lost, as nobody reads it
            shared->result = std::move(outcome);
        }
        // Woken after the unlock, the worker finds the lock free instead of
        // sleeping on it once more.
        shared->changed.notify_all();
    }
    {
        std::lock_guard lock(shared->mutex);
        // Ends the wait in run() early: a task that throws 2 s into a 30 s limit is reported then,
        // not at 30 s.
        shared->closed = true;
    }
    shared->changed.notify_all();
    // Comes last, as whoever sees it set may join the thread straight away.
    shared->finished->store(true);
}

}  // namespace

bool TimeoutRunner::start_helper() {
    auto shared = std::make_shared<Shared>();
    try {
        thread_ = std::thread(helper_loop, shared);
    } catch (const std::system_error&) {
        return false;
    }
    // Stored only once the thread runs, so a failed start leaves the runner without a helper. The
    // thread holds its own reference to the state.
    shared_ = std::move(shared);
    return true;
}

TimeoutRunner::~TimeoutRunner() {
    // After a file was given up, `thread_` is empty and `shared_` null, so this test has to
    // precede any use of the state.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    thread_.join();
}

FileOutcome TimeoutRunner::run(const std::filesystem::path& path, const BatchSettings& settings,
                               std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                               const PerFileTask& task, const std::shared_ptr<IdleHelpers>& helpers) {
    // Idle workers help this file until it is given up; then they leave it
    // to its own thread.
    const auto wanted = std::make_shared<std::atomic<bool>>(true);
    const ParallelFor parallel = helpers ? helpers->for_file(wanted) : ParallelFor(run_in_order);
    if (!thread_.joinable() && !start_helper()) {
        // No thread to be had: the file runs here, without a limit.
        return task(path, settings, parallel);
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->job = Shared::Job{path, settings, task, parallel};
        shared_->result.reset();
    }
    shared_->changed.notify_all();

    // The limit counts from the posting of the job: the helper's wake-up is included, the start of
    // its thread is not.
    const std::optional<Clock::time_point> deadline = deadline_after(limit_seconds);
    std::optional<FileOutcome> received;
    {
        std::unique_lock lock(shared_->mutex);
        const auto answered = [&] { return shared_->result.has_value() || shared_->closed; };
        if (deadline) {
            shared_->changed.wait_until(lock, *deadline, answered);
        } else {
            shared_->changed.wait(lock, answered);
        }
        // Decided by the result, not by how the wait ended, so an answer that arrives right at the
        // deadline still counts.
        if (shared_->result) {
            received = std::move(shared_->result);
            shared_->result.reset();
        } else {
            // Set under the same lock as the test above: the helper has either stored its result
            // before it or sees the flag and drops the result.
            shared_->given_up = true;
        }
    }
    if (received) return std::move(*received);

    // Overran (or faulted): the helper runs on to its end in the background.
    wanted->store(false);
    // Moving the thread out makes it unjoinable, which lets the next run() start a new helper and
    // the destructor return at once. `finished` has to be copied before `shared_` is reset.
    given_up.add({std::move(thread_), shared_->finished});
    shared_.reset();
    return timeout_outcome(path, size, limit_seconds);
}

FileOutcome optimize_with_timeout(const std::filesystem::path& path, const BatchSettings& settings,
                                  std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                                  const PerFileTask& task, const std::shared_ptr<IdleHelpers>& helpers) {
    // Lives for this one file: its destructor stops and joins a helper that answered, and has
    // nothing to wait for after a timeout.
    TimeoutRunner runner;
    return runner.run(path, settings, limit_seconds, size, given_up, task, helpers);
}

}  // namespace pixlane
