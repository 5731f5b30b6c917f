#include "engine/idle_helpers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace pixlane {

// One ParallelFor call: its calls are claimed through one shared index, by
// the calling thread and by helpers alike.
struct IdleHelpers::Job {
    Job(std::size_t n, const std::function<void(std::size_t)>& b, std::shared_ptr<const WorkGate> g)
        : count(n), body(b), gate(std::move(g)) {}

    const std::size_t count;
    const std::function<void(std::size_t)>& body;  // lives on the caller's stack until every call is done
    // Shared, not borrowed: a helper looks at it once more after its last
    // call, when the file may already have dropped its own.
    const std::shared_ptr<const WorkGate> gate;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t done = 0;
    std::exception_ptr fault;

    bool has_unclaimed() const { return next.load() < count; }
    bool wanted() const { return !gate->given_up(); }

    // Claims and runs one call; false when none was left.
    bool run_one() {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) return false;
        std::exception_ptr caught;
        try {
            body(i);
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard lock(mutex);
        if (caught && !fault) fault = caught;
        if (++done == count) all_done.notify_all();
        return true;
    }
};

namespace {

// How long an idle worker sleeps before it looks at the pause flag again.
constexpr auto kPausePoll = std::chrono::milliseconds(100);

}  // namespace

ParallelFor IdleHelpers::for_file(std::shared_ptr<const WorkGate> gate) {
    return [self = shared_from_this(), gate = std::move(gate)](std::size_t count,
                                                               const std::function<void(std::size_t)>& body) {
        self->run(count, body, gate);
    };
}

void IdleHelpers::run(std::size_t count, const std::function<void(std::size_t)>& body,
                      const std::shared_ptr<const WorkGate>& gate) {
    if (count == 0) return;
    const auto job = std::make_shared<Job>(count, body, gate);
    // Offered even when nobody helps yet: a worker may finish its own file
    // while this job is still running.
    bool offered = false;
    if (count > 1) {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            jobs_.push_back(job);
            offered = true;
        }
    }
    if (offered) changed_.notify_all();
    while (job->run_one()) {}
    if (offered) {
        std::lock_guard lock(mutex_);
        std::erase(jobs_, job);
    }
    std::unique_lock lock(job->mutex);
    job->all_done.wait(lock, [&] { return job->done == job->count; });
    if (job->fault) std::rethrow_exception(job->fault);
}

std::shared_ptr<IdleHelpers::Job> IdleHelpers::job_to_help() {
    for (const std::shared_ptr<Job>& job : jobs_)
        if (job->wanted() && job->has_unclaimed()) return job;
    return nullptr;
}

void IdleHelpers::help(const std::atomic<bool>& paused) {
    std::unique_lock lock(mutex_);
    while (!closed_) {
        std::shared_ptr<Job> job = paused.load() ? nullptr : job_to_help();
        if (!job) {
            changed_.wait_for(lock, kPausePoll);
            continue;
        }
        lock.unlock();
        while (!paused.load() && job->wanted() && job->run_one()) {}
        lock.lock();
    }
}

void IdleHelpers::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace pixlane
