// One file's work as seen by whoever waits for it: the work runs until it
// commits its result to the user's files, or until the waiter gives it up
// (a time limit ran out). Exactly one of the two wins, so a file reported
// as given up is never changed afterwards, and a file whose result is being
// put in place is never reported as given up.
#pragma once

#include <atomic>
#include <cstdint>

namespace pixlane {

// One word of state, so that neither side ever takes a lock: the waiter
// gives the file up while holding its own (see engine/executor.h).
class WorkGate {
public:
    // Once true, the work stops at its next check and touches nothing more.
    bool given_up() const { return (state_.load(std::memory_order_acquire) & kGivenUp) != 0; }

    // Starts a step that changes files on disk and ends before the result
    // (a backup copy). False when the work was given up: skip it and stop.
    bool begin_change() { return set_unless(kGivenUp, kChanging); }

    void end_change() {
        state_.fetch_and(static_cast<std::uint8_t>(~kChanging), std::memory_order_acq_rel);
        state_.notify_all();
    }

    // Claims the result for good: from here the work runs to its end and is
    // reported as it ends. False when it was given up first.
    bool commit() { return set_unless(kGivenUp, kCommitted); }

    bool committed() const { return (state_.load(std::memory_order_acquire) & kCommitted) != 0; }

    // Gives the work up and returns once a change step in progress has
    // ended (no new one starts meanwhile). False when the work has
    // committed: its own outcome is still to come.
    bool give_up() {
        if (!set_unless(kCommitted, kGivenUp)) return false;
        for (std::uint8_t s = state_.load(std::memory_order_acquire); (s & kChanging) != 0;
             s = state_.load(std::memory_order_acquire)) {
            state_.wait(s, std::memory_order_acquire);
        }
        return true;
    }

private:
    static constexpr std::uint8_t kChanging = 1;
    static constexpr std::uint8_t kCommitted = 2;
    static constexpr std::uint8_t kGivenUp = 4;

    // Sets `bit` unless `blocker` is set; false then.
    bool set_unless(std::uint8_t blocker, std::uint8_t bit) {
        std::uint8_t s = state_.load(std::memory_order_acquire);
        do {
            if ((s & blocker) != 0) return false;
        } while (!state_.compare_exchange_weak(s, static_cast<std::uint8_t>(s | bit), std::memory_order_acq_rel));
        return true;
    }

    std::atomic<std::uint8_t> state_{0};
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
