#include "engine/lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/platform.h"
#include "support/per_file_tasks.h"

namespace pixlane {
namespace {

using namespace std::chrono_literals;

using test::ok_outcome;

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
                                         [](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                                             const std::filesystem::path& p = item.path;
                                             return ok_outcome(p);
                                         });
    EXPECT_EQ(o.result, ok_outcome("a.jpg").result);
    EXPECT_EQ(end_of_batch_wait(list).total, 0u);
}

TEST(OptimizeWithTimeout, UnrepresentableDeadlineWaitsWithoutLimit) {
    TimeoutWorkerList list;
    const auto o = optimize_with_timeout("a.jpg", BatchSettings{}, UINT64_MAX, 10, list,
                                         [](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                                             const std::filesystem::path& p = item.path;
                                             std::this_thread::sleep_for(50ms);
                                             return ok_outcome(p);
                                         });
    EXPECT_TRUE(o.result.success);
}

TEST(EndOfBatchWait, JoinsFinishedWorkersAndDetachesTheRest) {
    TimeoutWorkerList list;
    // The worker given up on outlives this test: it owns its flag with the test.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    auto slow = [release](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
        const std::filesystem::path& p = item.path;
        while (!*release) std::this_thread::sleep_for(10ms);
        return ok_outcome(p);
    };
    auto quick_after_giving_up = [](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
        const std::filesystem::path& p = item.path;
        std::this_thread::sleep_for(1500ms);
        return ok_outcome(p);
    };
    const auto t1 = optimize_with_timeout("slow.jpg", BatchSettings{}, 1, 10, list, slow);
    const auto t2 = optimize_with_timeout("quick.jpg", BatchSettings{}, 1, 20, list, quick_after_giving_up);
    EXPECT_EQ(t1.result.error, "TIMEOUT: encode took > 1s");
    EXPECT_EQ(t1.row.ending, FileEnding::TimedOut);
    EXPECT_EQ(t2.result.before_size, 20u);

    const EndOfBatchWait wait = end_of_batch_wait(list, 1000ms, 20ms);
    EXPECT_EQ(wait.total, 2u);
    EXPECT_EQ(wait.joined, 1u);
    EXPECT_EQ(wait.detached, 1u);
    *release = true;  // let the detached worker end
}

// The report and the file agree: work that overruns its limit can no longer
// commit its result, work that committed in time is reported as it ends
// however long the rest takes, and a change step under way when the limit
// runs out ends before the file is given up.
// Waits, as long work would, until the time limit has given the file up
// (at most 20 s), so the order of events does not hang on the machine's load.
void run_until_given_up(const WorkGate& gate) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!gate.given_up() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

TEST(OptimizeWithTimeout, TheReportAndTheCommitAgree) {
    struct Seen {
        std::atomic<bool> committed{false};
        std::atomic<bool> step_begun{false};
        std::atomic<bool> step_ended{false};
        std::atomic<bool> done{false};
    };
    using Task = std::function<FileOutcome(const std::filesystem::path&, WorkGate&, Seen&)>;
    struct Case {
        const char* name;
        Task task;
        bool timed_out;
        bool committed;
    };
    const Case cases[] = {
        {"commit after the deadline is refused",
         [](const std::filesystem::path& p, WorkGate& gate, Seen& seen) {
             run_until_given_up(gate);
             seen.committed = gate.commit();
             return ok_outcome(p);
         },
         true, false},
        {"commit before the deadline is reported as it ends",
         [](const std::filesystem::path& p, WorkGate& gate, Seen& seen) {
             seen.committed = gate.commit();
             std::this_thread::sleep_for(1300ms);
             return ok_outcome(p);
         },
         false, true},
        {"a change step across the deadline ends before the file is given up",
         [](const std::filesystem::path& p, WorkGate& gate, Seen& seen) {
             {
                 const ChangeStep step(gate);
                 seen.step_begun = step.begun();
                 // The give-up has been decided and now waits for this step.
                 run_until_given_up(gate);
                 std::this_thread::sleep_for(50ms);
                 seen.step_ended = true;
             }
             seen.committed = gate.commit();
             return ok_outcome(p);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The given-up thread may outlive this loop turn: it shares what it sees.
        const auto seen = std::make_shared<Seen>();
        TimeoutWorkerList list;
        const FileOutcome o = optimize_with_timeout("a.png", BatchSettings{}, 1, 10, list,
                                                    [task = c.task, seen](const WorkItem& item, const BatchSettings&,
                                                                          const ParallelFor&, WorkGate& gate) {
                                                        const std::filesystem::path& p = item.path;
                                                        FileOutcome outcome = task(p, gate, *seen);
                                                        seen->done = true;
                                                        return outcome;
                                                    });
        EXPECT_EQ(o.result.error == std::optional<std::string>("TIMEOUT: encode took > 1s"), c.timed_out);
        if (seen->step_begun) {
            EXPECT_TRUE(seen->step_ended) << "given up in the middle of a change step";
        }
        end_of_batch_wait(list, 10s, 5ms);
        EXPECT_TRUE(seen->done);
        EXPECT_EQ(seen->committed.load(), c.committed);
    }
}

// An idle worker helps a file until its time limit gives it up; from then
// on the file's pieces are its own thread's (at most the piece in the
// helper's hand finishes there).
TEST(OptimizeWithTimeout, HelpersLeaveAFileOnceItIsGivenUp) {
    const auto helpers = std::make_shared<IdleHelpers>();
    const std::atomic<bool> not_paused{false};
    std::atomic<int> helped{0}, rounds{0};
    std::atomic<bool> release{false};
    std::thread helper([&] {
        platform::set_current_thread_name("test-helper");
        helpers->help(not_paused);
    });
    auto endless = [&](const WorkItem& item, const BatchSettings&, const ParallelFor& parallel, WorkGate&) {
        const std::filesystem::path& p = item.path;
        while (!release) {
            parallel(4, [&](std::size_t) {
                if (platform::current_thread_label() == "test-helper") ++helped;
                std::this_thread::sleep_for(1ms);
            });
            ++rounds;
        }
        return ok_outcome(p);
    };
    TimeoutWorkerList list;
    const FileOutcome o = optimize_with_timeout("a.png", BatchSettings{}, 1, 10, list, endless, helpers);
    EXPECT_EQ(o.result.error, "TIMEOUT: encode took > 1s");
    const int helped_when_given_up = helped.load();
    // The given-up file goes on handing out pieces on its own thread.
    const int from = rounds.load();
    while (rounds.load() < from + 100) std::this_thread::sleep_for(1ms);
    EXPECT_LE(helped.load(), helped_when_given_up + 1);
    helpers->close();
    helper.join();
    release = true;
    end_of_batch_wait(list, 10s, 5ms);
}

}  // namespace
}  // namespace pixlane
