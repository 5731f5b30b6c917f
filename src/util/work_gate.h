// One file's work as seen by whoever waits for it: the work runs until it
// commits its result to the user's files, or until the waiter gives it up
// (a time limit ran out). Exactly one of the two wins, so a file reported
// as given up is never changed afterwards, and a file whose result is being
// put in place is never reported as given up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pixlane {

class WorkGate {
public:
    // Once true, the work stops at its next check and touches nothing more.
    bool given_up() const { return given_up_.load(std::memory_order_acquire); }

    // Starts a step that changes files on disk and ends before the result
    // (a backup copy). False when the work was given up: skip it and stop.
    bool begin_change() {
        std::lock_guard lock(mutex_);
        if (given_up_.load(std::memory_order_relaxed)) return false;
        changing_ = true;
        return true;
    }

    void end_change() {
        {
            std::lock_guard lock(mutex_);
            changing_ = false;
        }
        step_ended_.notify_all();
    }

    // Claims the result for good: from here the work runs to its end and is
    // reported as it ends. False when it was given up first.
    bool commit() {
        std::lock_guard lock(mutex_);
        if (given_up_.load(std::memory_order_relaxed)) return false;
        committed_.store(true, std::memory_order_release);
        return true;
    }

    bool committed() const { return committed_.load(std::memory_order_acquire); }

    // Gives the work up and returns once a change step in progress has
    // ended (no new one starts meanwhile). False when the work has
    // committed: its own outcome is still to come.
    bool give_up() {
        std::unique_lock lock(mutex_);
        if (committed_.load(std::memory_order_relaxed)) return false;
        given_up_.store(true, std::memory_order_release);
        step_ended_.wait(lock, [&] { return !changing_; });
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable step_ended_;
    bool changing_ = false;
    std::atomic<bool> given_up_{false};
    std::atomic<bool> committed_{false};
};

// A change step on `gate` for as long as it lives, ended however the scope
// is left.
class ChangeStep {
public:
    explicit ChangeStep(WorkGate& gate) : gate_(gate), begun_(gate.begin_change()) {}
    ~ChangeStep() {
        if (begun_) gate_.end_change();
    }
    ChangeStep(const ChangeStep&) = delete;
    ChangeStep& operator=(const ChangeStep&) = delete;

    // False when the work was given up: the step must not run.
    bool begun() const { return begun_; }

private:
    WorkGate& gate_;
    const bool begun_;
};

// Thrown from inside long work (the pieces of a PNG encode) that finds its
// file given up; the pipeline catches it, removes what it wrote and stops.
struct WorkGivenUp {};

}  // namespace pixlane
