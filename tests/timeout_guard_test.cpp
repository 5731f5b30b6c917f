/*
 * Checks how one file's work is run against a time limit and what becomes of workers that exceed
 * it. A task that beats the limit returns its own outcome; a late one yields a timeout outcome
 * while its worker stays on the shared list. The wait at the end of the batch then joins listed
 * workers that finish and detaches the others. Text extraction from thrown payloads is covered
 * too.
 */
#include "engine/timeout_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pixlane {
namespace {

using namespace std::chrono_literals;

// Equal paths give equal results, which lets a test detect a changed field by comparing with a
// second call.
FileOutcome ok_outcome(const std::filesystem::path& p) {
    FileOutcome o;
    o.result = FileResult{p, p, 10, 5, true, false, false, std::nullopt, 3};
    return o;
}

TEST(FaultMessage, TextPayloadsAndOthers) {
    auto message_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return fault_message(std::current_exception());
        }
        return std::string("not thrown");
    };
    EXPECT_EQ(message_of([] { throw std::runtime_error("bad zlib"); }), "bad zlib");
    EXPECT_EQ(message_of([] { throw std::string("owned text"); }), "owned text");
    EXPECT_EQ(message_of([] { throw "borrowed text"; }), "borrowed text");
    EXPECT_EQ(message_of([] { throw 7; }), "panic (unknown payload type)");
}

TEST(OptimizeWithTimeout, FastResultIsReturnedUnchanged) {
    TimeoutWorkerList list;
    const auto o = optimize_with_timeout("a.jpg", BatchSettings{}, 5, 10, list,
                                         [](const std::filesystem::path& p, const BatchSettings&, const ParallelFor&) { return ok_outcome(p); });
    EXPECT_EQ(o.result, ok_outcome("a.jpg").result);
    // A worker that met its limit leaves no entry behind.
    EXPECT_EQ(end_of_batch_wait(list).total, 0u);
}

TEST(OptimizeWithTimeout, UnrepresentableDeadlineWaitsWithoutLimit) {
    TimeoutWorkerList list;
    const auto o = optimize_with_timeout("a.jpg", BatchSettings{}, UINT64_MAX, 10, list,
                                         [](const std::filesystem::path& p, const BatchSettings&, const ParallelFor&) {
                                             // The pause keeps the result from being ready at
                                             // once, so a deadline that wrapped into the past
                                             // would show up as a timeout.
                                             std::this_thread::sleep_for(50ms);
                                             return ok_outcome(p);
                                         });
    EXPECT_TRUE(o.result.success);
}

TEST(EndOfBatchWait, JoinsFinishedWorkersAndDetachesTheRest) {
    TimeoutWorkerList list;
    std::atomic<bool> release{false};
    auto slow = [&](const std::filesystem::path& p, const BatchSettings&, const ParallelFor&) {
        while (!release) std::this_thread::sleep_for(10ms);
        return ok_outcome(p);
    };
    auto quick_after_giving_up = [](const std::filesystem::path& p, const BatchSettings&, const ParallelFor&) {
        std::this_thread::sleep_for(1500ms);
        return ok_outcome(p);
    };
    // The calls run one after the other, each giving up after 1 s. The quick worker sleeps 1.5 s,
    // so about 0.5 s remains when the wait of 1 s begins: it is joined, while the slow one still
    // polls `release`.
    const auto t1 = optimize_with_timeout("slow.jpg", BatchSettings{}, 1, 10, list, slow);
    const auto t2 = optimize_with_timeout("quick.jpg", BatchSettings{}, 1, 20, list, quick_after_giving_up);
    EXPECT_EQ(t1.result.error, "TIMEOUT: encode took > 1s");
    EXPECT_EQ(t1.row.outcome, "timeout");
    // The timeout outcome takes its size from the call's argument, as no worker result exists yet.
    EXPECT_EQ(t2.result.before_size, 20u);

    const EndOfBatchWait wait = end_of_batch_wait(list, 1000ms, 20ms);
    EXPECT_EQ(wait.total, 2u);
    EXPECT_EQ(wait.joined, 1u);
    EXPECT_EQ(wait.detached, 1u);
    release = true;  // let the detached worker end
    // The detached worker reads `release` by reference and polls every 10 ms, so it gets time to
    // leave before the variable goes away.
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace pixlane
