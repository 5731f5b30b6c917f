/*
 * Drives run_batch from outside and checks what it returns, what it sends to the sink and which
 * threads do the work. Most tests put files of known sizes in a scratch directory and swap the
 * real file processing for a lambda through with_task, so the lambda decides how long a file takes
 * and how it ends. The caller steers a running batch through BatchControl's pause and cancel
 * flags, which lambdas on worker threads also set. Results come back in work-list order, largest
 * file first, while events carry an index given in order of completion. The IdleHelpers tests
 * cover the parallel callback, which splits one file into pieces that other workers may run.
 */
#include "engine/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

#include "platform/platform.h"
#include "support/per_file_tasks.h"
#include "support/recording_sink.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using namespace std::chrono_literals;
using test::failed_outcome;
using test::ok_outcome;
using test::RecordingSink;
using test::ScratchDir;
using test::with_task;

// n files "f<i>.jpg" of distinct sizes; file i has i+1 bytes.
std::vector<std::filesystem::path> make_files(const ScratchDir& dir, int n) {
    // The size identifies a file later on: tests look it up to decide which file a worker holds,
    // and byte totals follow from it, such as 1+2+...+10 = 55 for ten files.
    for (int i = 0; i < n; ++i)
        dir.write("f" + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i + 1), 'x'));
    // The directory is returned, not the file paths, so run_batch has to collect and order the
    // files itself.
    return {dir.path()};
}

// A timeout of 0 means no time limit, and files then run directly on the pool workers. Any other
// value is in seconds and moves them to separate runner threads.
BatchSettings settings_with_threads(std::uint64_t threads, std::uint64_t timeout = 0) {
    BatchSettings s;
    s.concurrency.threads = threads;
    s.per_file_timeout_sec = timeout;
    return s;
}

// The processor count is passed in, so the expected values hold on any machine.
TEST(EffectiveThreads, FollowsPercentOrExplicitCount) {
    struct Case {
        std::uint8_t percent;
        std::uint64_t threads;
        unsigned cpus;
        std::uint64_t expected;
    };
    // The share is rounded down: 80% of 8 is 6.4 and gives 6, 50% of 3 gives 1. The percentage is
    // held between 10 and 100 first, which is why 5% of 20 gives 2 and not 1, and 200% of 8 gives
    // 8. The result is at least 1. A nonzero explicit count replaces the percentage but is cut to
    // the processor count, so 64 on 8 gives 8.
    const Case cases[] = {
        {80, 0, 8, 6},  {10, 0, 8, 1},  {50, 0, 3, 1}, {100, 0, 16, 16}, {0, 0, 8, 1},  {5, 0, 20, 2},
        {200, 0, 8, 8}, {80, 64, 8, 8}, {80, 3, 8, 3}, {80, 0, 4, 3},    {80, 0, 0, 3},  // 0 cpus counts as 4
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effective_threads(Concurrency{c.percent, c.threads}, c.cpus), c.expected)
            << int(c.percent) << "% " << c.threads << " threads on " << c.cpus;
    }
}

#ifdef __linux__
// The OS name of the thread running files, which tools such as top show:
// within the kernel's 15 characters, it says what runs there (a pool worker
// runs its files itself without a time limit, its lane's runner with one),
// while the diagnostic label stays the long one.
TEST(RunBatch, TheThreadRunningFilesHasAnOsNameThatFits) {
    // Both ways of running a file are covered: 0 uses the pool workers, 60 the timed runners. The
    // limit of 60 s is far above what these files need, so it never fires.
    for (const std::uint64_t timeout : {0, 60}) {
        SCOPED_TRACE(timeout);
        ScratchDir dir;
        const auto inputs = make_files(dir, 3);
        std::mutex m;
        std::set<std::string> names;
        RecordingSink sink;
        BatchControl control;
        run_batch(inputs, settings_with_threads(2, timeout), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      char name[32] = {};
                      pthread_getname_np(pthread_self(), name, sizeof name);
                      std::lock_guard lock(m);
                      // The OS name and the diagnostic label are joined by one space, so the
                      // checks below can take each entry apart again.
                      names.insert(std::string(name) + " " + platform::current_thread_label());
                      return ok_outcome(item.path);
                  }));
        const std::string role = timeout == 0 ? "pxl-files-" : "pxl-timed-";
        const std::string label = timeout == 0 ? "pixlane-worker-" : "pixlane-timeout-worker";
        ASSERT_FALSE(names.empty());
        for (const std::string& n : names) {
            EXPECT_TRUE(n.starts_with(role)) << n;
            EXPECT_NE(n.find(" " + label), std::string::npos) << n;
            // The position of the first space equals the length of the OS name, so this checks the
            // limit of 15 characters. A missing space would give npos and fail too.
            EXPECT_LE(n.find(' '), 15u) << n;
        }
    }
}
#endif

// With a single worker the processing order is fully determined, so the exact sequence of sizes
// can be compared. With two, the order of the push_back calls could vary.
TEST(RunBatch, OneWorkerProcessesLargestFirstOnNamedWorker) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 6);
    std::mutex m;
    std::vector<std::uint64_t> sizes;
    std::set<std::string> labels;
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(inputs, settings_with_threads(1), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      std::lock_guard lock(m);
                      sizes.push_back(*platform::file_size(p));
                      labels.insert(platform::current_thread_label());
                      return ok_outcome(p);
                  }));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(labels, (std::set<std::string>{"pixlane-worker-0"}));
    // ASSERT and not EXPECT, because front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results.front().before_size, 6u);  // work-list order

    const auto started = sink.of_type<StartedEvent>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].total, 6u);
    EXPECT_EQ(started[0].threads, 1u);
    const auto finished = sink.of_type<FinishedEvent>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].summary.success_count, 6u);
    EXPECT_EQ(finished[0].summary.total_before, 21u);
    // ok_outcome reports half the input size, rounded down: 6, 5, 4, 3, 2, 1 become 3, 2, 2, 1, 1,
    // 0, which is 9 in total.
    EXPECT_EQ(finished[0].summary.total_after, 0u + 3 + 2 + 2 + 1 + 1 + 0);
    // FinishedEvent must be the very last event, so a sink can treat it as the end of the batch.
    EXPECT_TRUE(std::holds_alternative<FinishedEvent>(sink.events().back()));
    // The last index is always reported, and with one worker indexes follow the list.
    const auto done = sink.of_type<FileDoneEvent>();
    ASSERT_FALSE(done.empty());
    // Quick successes may be left out of the events, so only the last one is certain to be there.
    // It belongs to the smallest file, of 1 byte.
    EXPECT_EQ(done.back().index, 6u);
    EXPECT_EQ(done.back().result.before_size, 1u);
}

TEST(RunBatch, PauseHoldsWorkersAndResumeLosesNothing) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 8);
    std::atomic<int> calls{0};
    RecordingSink sink;
    BatchControl control;
    // Set before the batch thread exists, so no worker can take a file before it sees the pause.
    control.pause = true;
    std::vector<FileResult> results;
    std::thread batch([&] {
        results = run_batch(inputs, settings_with_threads(2), control, sink,
                            with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                                const std::filesystem::path& p = item.path;
                                ++calls;
                                return ok_outcome(p);
                            }));
    });
    // Gives the workers time to start and collect the files. Without the wait, a count of zero
    // would prove nothing about the pause.
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(calls.load(), 0);
    control.pause = false;
    // The join must come before results is read, since the batch thread writes that vector.
    batch.join();
    EXPECT_EQ(calls.load(), 8);
    ASSERT_EQ(results.size(), 8u);
    for (const auto& r : results) EXPECT_TRUE(r.success);
}

// A pause set while files run: the face can tell how many are still in
// progress, every one of their completions is reported (however close
// together), and the last says none is left. The tally adds up to the
// summary at the end.
TEST(RunBatch, PauseReportsEachFileInProgressUntilNoneIsLeft) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 10);
    std::mutex m;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
    RecordingSink sink;
    BatchControl control;
    std::vector<FileResult> results;
    std::thread batch([&] {
        results = run_batch(inputs, settings_with_threads(2), control, sink,
                            with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                                const std::filesystem::path& p = item.path;
                                std::unique_lock lock(m);
                                ++entered;
                                changed.notify_all();
                                // Each file stays in progress until the test releases it, so the
                                // pause is certain to arrive while both workers are busy. The wait
                                // gives up the mutex, which lets the second file enter.
                                changed.wait(lock, [&] { return release; });
                                return ok_outcome(p);
                            }));
    });
    {
        std::unique_lock lock(m);
        // Both workers must hold a file before the pause is set. A worker still between files
        // would stop there, and the count of 2 in progress would never be reached.
        changed.wait(lock, [&] { return entered == 2; });
    }
    control.pause = true;
    EXPECT_EQ(control.files_in_progress.load(), 2u);
    {
        std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    while (control.files_in_progress.load() != 0) std::this_thread::sleep_for(1ms);
    // Leaves the workers time to take another file if the pause did not hold them, so the check on
    // entered can catch it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(entered, 2) << "no file starts while paused";
    std::vector<FileDoneEvent> paused;
    for (const auto& e : sink.of_type<FileDoneEvent>()) {
        // The tally records whether the batch was paused when the file completed, which separates
        // these two completions from the eight after the resume.
        if (e.tally.paused) paused.push_back(e);
    }
    ASSERT_EQ(paused.size(), 2u);
    // Two workers may deliver their events in either order, so the smaller in_progress and the
    // larger done_bytes are picked instead of relying on position.
    EXPECT_EQ(std::min(paused[0].tally.in_progress, paused[1].tally.in_progress), 0u);
    EXPECT_EQ(std::max(paused[0].tally.done_bytes, paused[1].tally.done_bytes), 10u + 9u) << "the two largest";

    control.pause = false;
    batch.join();
    const auto done = sink.of_type<FileDoneEvent>();
    const auto started = sink.of_type<StartedEvent>();
    const auto finished = sink.of_type<FinishedEvent>();
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(started[0].total_bytes, 55u);
    // The event with the highest index is searched for, because the last one recorded need not
    // have it when two workers report at the same time.
    const FileDoneEvent& last =
        *std::max_element(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    EXPECT_EQ(last.index, 10u);
    EXPECT_EQ(last.tally.done_bytes, 55u);
    // With outputs of half the size, rounded down, the ten files go from 55 bytes to 25, so 30 are
    // saved. The cast is needed because the tally's figure is compared as signed while the
    // summary's totals are unsigned.
    EXPECT_EQ(last.tally.saved_bytes,
              static_cast<std::int64_t>(finished[0].summary.total_before - finished[0].summary.total_after));
    EXPECT_EQ(control.files_in_progress.load(), 0u);
}

TEST(RunBatch, CancelLetsRunningFilesFinishAndCancelsTheRest) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 20);
    std::atomic<int> calls{0};
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(inputs, settings_with_threads(2), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      // The counter is atomic, so exactly one call sees the value 3 and sets the
                      // flag, whichever worker it runs on.
                      if (++calls == 3) control.cancel = true;
                      // Keeps files running past the moment of cancelling, so the test shows that
                      // they still complete normally.
                      std::this_thread::sleep_for(20ms);
                      return ok_outcome(p);
                  }));
    ASSERT_EQ(results.size(), 20u);
    std::uint64_t cancelled = 0;
    std::set<std::uint64_t> done_indexes;
    for (const auto& r : results) {
        if (r.cancelled) {
            ++cancelled;
            // A cancelled file is left as it was: equal sizes and equal paths mean no bytes saved
            // and no new output. It carries no error either, so it counts as neither a failure nor
            // a success.
            EXPECT_EQ(r.before_size, r.after_size);
            EXPECT_EQ(r.input_path, r.output_path);
            EXPECT_FALSE(r.error.has_value());
            EXPECT_EQ(r.elapsed_ms, 0u);
        }
    }
    // Every file was either handed to the task or cancelled, so the two counts must add up to 20.
    EXPECT_EQ(cancelled, 20u - static_cast<std::uint64_t>(calls.load()));
    // Allows up to five calls: the three that lead to the cancel, plus files the other worker
    // takes before it sees the flag.
    EXPECT_GE(cancelled, 15u);
    const auto finished = sink.of_type<FinishedEvent>().at(0).summary;
    EXPECT_TRUE(finished.was_cancelled);
    EXPECT_EQ(finished.cancelled_count, cancelled);
    EXPECT_EQ(finished.failed_count, 0u);
    EXPECT_EQ(finished.success_count, static_cast<std::uint64_t>(calls.load()));
    // Cancelled files get no event of any kind.
    for (const auto& e : sink.of_type<FileDoneEvent>()) EXPECT_FALSE(e.result.cancelled);
}

// Files cancelled while another still runs add nothing to the work done:
// the running file's completion, reported after them, counts only the
// files that ran.
TEST(RunBatch, CancelledFilesAddNoWorkDone) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 12);
    std::atomic<int> calls{0};
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(inputs, settings_with_threads(2), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      // Only the first call sets the flag and stays behind. Later calls return at
                      // once, so the other worker may finish a few files before it notices the
                      // cancel.
                      if (++calls > 1) return ok_outcome(p);
                      control.cancel = true;
                      // The other worker meanwhile finds every file left cancelled.
                      std::this_thread::sleep_for(200ms);
                      return failed_outcome(p, "x");  // always reported
                  }));
    std::uint64_t ran_bytes = 0;
    for (const auto& r : results) {
        // Sizes are read from disk again, which works because the task never writes to the files.
        // The number of files that ran differs between runs, so the expected sum has to be worked
        // out from the results.
        if (!r.cancelled) ran_bytes += *platform::file_size(r.input_path);
    }
    const auto done = sink.of_type<FileDoneEvent>();
    ASSERT_FALSE(done.empty());
    // The failure sleeps 200 ms before it returns, so its event comes after those of the other
    // worker and its tally is the final one.
    EXPECT_EQ(done.back().result.error, "x");
    EXPECT_EQ(done.back().tally.done_bytes, ran_bytes);
    // The twelve files hold 1+2+...+12 = 78 bytes. If all of them had run, the comparison above
    // could not tell whether cancelled files are counted.
    EXPECT_LT(ran_bytes, 78u) << "some files were cancelled";
}

// One worker takes the sizes 4, 3, 2, 1 in that order, so results[0] to results[3] match the four
// branches of the task.
TEST(RunBatch, FaultCostsOneFileAndNoEvent) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 4);
    RecordingSink sink;
    BatchControl control;
    const auto results = run_batch(inputs, settings_with_threads(1), control, sink,
                                   with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&,
                                                 WorkGate&) -> FileOutcome {
                                       const std::filesystem::path& p = item.path;
                                       const auto size = *platform::file_size(p);
                                       if (size == 4) throw std::runtime_error("decoder blew up");
                                       if (size == 3) throw 42;  // not a standard exception
                                       if (size == 2) return failed_outcome(p, "画像decode失敗: x");
                                       return ok_outcome(p);
                                   }));
    ASSERT_EQ(results.size(), 4u);
    // The text of a standard exception is kept after the prefix. A thrown value of another type
    // has no text to read and gets a fixed message.
    EXPECT_EQ(results[0].error, "PANIC: decoder blew up");
    EXPECT_EQ(results[1].error, "PANIC: panic (unknown payload type)");
    EXPECT_EQ(results[0].after_size, 0u);
    EXPECT_EQ(results[0].elapsed_ms, 0u);
    EXPECT_TRUE(results[3].success);  // the worker went on

    // Faults take indexes 1 and 2 but get no event; the plain failure (3) and last file (4) do.
    std::vector<std::uint64_t> indexes;
    for (const auto& e : sink.of_type<FileDoneEvent>()) indexes.push_back(e.index);
    EXPECT_EQ(indexes, (std::vector<std::uint64_t>{3, 4}));
    const auto summary = sink.of_type<FinishedEvent>().at(0).summary;
    // The two faults count as failures together with the plain one, although they sent no event.
    // The summary is therefore the place to learn the full number of failures.
    EXPECT_EQ(summary.failed_count, 3u);
    EXPECT_EQ(summary.success_count, 1u);
}

TEST(RunBatch, FailuresAreAlwaysReported) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 40);
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(inputs, settings_with_threads(2), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      // The sizes run from 1 to 40, so exactly five files are multiples of 7. They
                      // are quick, and without the rule for failures most of their events could be
                      // dropped.
                      return *platform::file_size(p) % 7 == 0 ? failed_outcome(p, "bad") : ok_outcome(p);
                  }));
    std::set<std::uint64_t> indexes;
    std::size_t failures = 0;
    for (const auto& e : sink.of_type<FileDoneEvent>()) {
        indexes.insert(e.index);
        if (!e.result.success) ++failures;
    }
    EXPECT_EQ(failures, 5u);  // 7, 14, 21, 28, 35
    // Indexes count completions, not sizes. Number 25 is reported as a multiple of 25 and number
    // 40 as the last, whether those files succeed or fail.
    EXPECT_TRUE(indexes.count(25));
    EXPECT_TRUE(indexes.count(40));
}

TEST(RunBatch, NothingCollectedFinishesAtOnceWithTheReason) {
    ScratchDir dir;
    RecordingSink sink;
    BatchControl control;
    // An empty task is enough here, since no file gets as far as being processed.
    const auto results = run_batch({dir / "missing"}, settings_with_threads(1), control, sink, with_task({}));
    EXPECT_TRUE(results.empty());
    const auto events = sink.events();
    // Only the collecting and finished events appear. No StartedEvent is sent when collecting
    // finds nothing, unlike a batch whose files are all above the size limit.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<CollectingEvent>(events[0]).scanned, 0u);
    EXPECT_EQ(std::get<CollectingEvent>(events[0]).collected, 0u);
    EXPECT_EQ(std::get<FinishedEvent>(events[1]).summary, BatchSummary{});
    EXPECT_EQ(std::get<FinishedEvent>(events[1]).empty_reason, EmptyBatchReason::NoSuchPath);
}

TEST(RunBatch, CollectedCountComesBeforeTheSizeLimitAndEveryFileAboveItIsAReason) {
    ScratchDir dir;
    // One byte above 1 MiB (1,048,576 bytes), so this file is just over the limit of 1 set below.
    // The second file is two bytes over.
    dir.write("big.jpg", std::string(1'048'577, 'x'));
    dir.write("bigger.jpg", std::string(1'048'578, 'x'));
    RecordingSink sink;
    BatchControl control;
    BatchSettings settings = settings_with_threads(1);
    settings.max_file_size_mb = 1;
    const auto results = run_batch({dir.path()}, settings, control, sink, with_task({}));
    EXPECT_TRUE(results.empty());
    ASSERT_EQ(sink.of_type<CollectingEvent>().back().collected, 2u);
    ASSERT_EQ(sink.of_type<StartedEvent>().size(), 1u);
    // Both files were collected and then dropped, and StartedEvent still goes out to carry that
    // number.
    EXPECT_EQ(sink.of_type<StartedEvent>()[0].skipped_large, 2u);
    EXPECT_EQ(sink.of_type<FinishedEvent>().at(0).empty_reason, EmptyBatchReason::SizeLimit);

    // A batch with work to do carries no reason.
    dir.write("small.jpg", "x");
    // A fresh sink keeps the events of the first batch out of the checks on the second.
    RecordingSink with_work;
    run_batch({dir.path()}, settings, control, with_work,
              with_task([](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                  const std::filesystem::path& p = item.path;
                  return ok_outcome(p);
              }));
    // The two large files are still in the directory and still counted, so collected is 2 + 1 = 3
    // although only the small one runs.
    EXPECT_EQ(with_work.of_type<CollectingEvent>().back().collected, 3u);
    EXPECT_EQ(with_work.of_type<FinishedEvent>().at(0).empty_reason, std::nullopt);
}

TEST(RunBatch, TimedOutFileIsReportedAndTheWorkerMovesOn) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 3);
    std::atomic<bool> slow_finished{false};
    std::atomic<bool> others_ran_while_slow{false};
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(inputs, settings_with_threads(1, /*timeout=*/1), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      EXPECT_EQ(platform::current_thread_label(), "pixlane-timeout-worker");
                      // The 3-byte file is the largest and so goes first, which leaves the other
                      // two waiting behind it on the only worker.
                      if (*platform::file_size(p) == 3) {
                          // Must be well beyond the limit: the file is given up after 1 s, which
                          // leaves about 1.5 s for the other two to run while this one still
                          // sleeps.
                          std::this_thread::sleep_for(2500ms);
                          slow_finished = true;
                      } else if (!slow_finished) {
                          // Set only if another file runs before the slow one ends, which proves
                          // that the worker did not wait for it.
                          others_ran_while_slow = true;
                      }
                      return ok_outcome(p);
                  }));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].error, "TIMEOUT: encode took > 1s");
    // The elapsed time of a timed-out file is the limit itself in milliseconds, not a measured
    // time, so it can be compared exactly.
    EXPECT_EQ(results[0].elapsed_ms, 1000u);
    EXPECT_EQ(results[0].after_size, 0u);
    EXPECT_TRUE(results[1].success);
    EXPECT_TRUE(others_ran_while_slow.load());
    // The end-of-batch wait joined the given-up worker before returning.
    EXPECT_TRUE(slow_finished.load());
    const auto done = sink.of_type<FileDoneEvent>();
    ASSERT_FALSE(done.empty());
    // The timeout is reported when the limit passes, not when the thread ends, so it comes before
    // the events of the smaller files.
    EXPECT_EQ(done.front().result.error, "TIMEOUT: encode took > 1s");
}

// The limit runs from each file's own start: files that together take
// longer than the limit on one worker all finish.
TEST(RunBatch, EachFileGetsTheWholeLimit) {
    ScratchDir dir;
    RecordingSink sink;
    BatchControl control;
    const auto results =
        run_batch(make_files(dir, 3), settings_with_threads(1, /*timeout=*/1), control, sink,
                  with_task([](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      // Three files of 600 ms take 1.8 s in all, above the limit of 1 s, while
                      // each one stays below it. A limit counted from the batch start would fail
                      // the later files.
                      std::this_thread::sleep_for(600ms);
                      return ok_outcome(p);
                  }));
    ASSERT_EQ(results.size(), 3u);
    for (const FileResult& r : results) EXPECT_TRUE(r.success) << r.error.value_or("");
}

TEST(RunBatch, FaultUnderTimeLimitIsReportedAsTimeout) {
    ScratchDir dir;
    const auto inputs = make_files(dir, 2);
    RecordingSink sink;
    BatchControl control;
    const auto results = run_batch(inputs, settings_with_threads(1, 30), control, sink,
                                   with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&,
                                                 WorkGate&) -> FileOutcome {
                                       const std::filesystem::path& p = item.path;
                                       if (*platform::file_size(p) == 2) throw std::runtime_error("boom");
                                       return ok_outcome(p);
                                   }));
    // Under a time limit a thrown exception gives the same result as an expired limit: the text
    // and the 30,000 ms come from the setting, although the file failed at once. The PANIC text
    // appears only without a limit.
    EXPECT_EQ(results[0].error, "TIMEOUT: encode took > 30s");
    EXPECT_EQ(results[0].elapsed_ms, 30000u);
    EXPECT_TRUE(results[1].success);
}

// --- Idle workers helping the files still running ---------------------------

// Thread names that ran something, collected from several threads.
struct ThreadLog {
    std::mutex mutex;
    std::vector<std::string> names;
    void add() {
        std::lock_guard lock(mutex);
        names.push_back(platform::current_thread_label());
    }
    // Repeated names collapse, so the size of the set is the number of different threads that took
    // part, however many pieces each one ran.
    std::set<std::string> distinct() {
        std::lock_guard lock(mutex);
        return {names.begin(), names.end()};
    }
};

TEST(IdleHelpers, WorkersWithoutAFileTakePiecesOfTheLastOne) {
    ScratchDir dir;
    BatchControl control;
    RecordingSink sink;
    ThreadLog log;
    // Both pieces wait until both run: only a second thread lets them end
    // before the guard (far longer than any hand-over) runs out.
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool together = false;
    const auto results =
        run_batch(make_files(dir, 1), settings_with_threads(3), control, sink,
                  with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor& parallel, WorkGate&) {
                      const std::filesystem::path& p = item.path;
                      parallel(2, [&](std::size_t) {
                          log.add();
                          std::unique_lock lock(m);
                          ++running;
                          cv.notify_all();
                          // The wait comes first in the expression, so each piece does wait, and
                          // the second operand keeps a success seen by the other piece. Because
                          // running is never lowered, a piece that wakes late still finds the
                          // condition met.
                          together = cv.wait_for(lock, 60s, [&] { return running == 2; }) || together;
                      });
                      return ok_outcome(p);
                  }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(together);
    const std::set<std::string> threads = log.distinct();
    EXPECT_EQ(threads.size(), 2u);
    // rfind with start position 0 can match only at the beginning, so this checks that the helpers
    // are pool workers and not extra threads.
    for (const std::string& t : threads) EXPECT_EQ(t.rfind(kWorkerNamePrefix, 0), 0u) << t;
}

TEST(IdleHelpers, NeverMoreBusyThreadsThanWorkers) {
    // Timed files run on other threads than the pool workers, so the bound on busy threads is
    // checked for both arrangements.
    for (const std::uint64_t timeout : {0u, 60u}) {
        ScratchDir dir;
        BatchControl control;
        RecordingSink sink;
        std::atomic<int> busy{0}, most{0};
        auto enter = [&] {
            const int now = ++busy;
            int seen = most.load();
            // Raises the recorded maximum without a lock. A failed exchange loads the current
            // value into seen, and the loop ends once this thread's count is no longer higher.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        };
        // A file is busy except while it waits inside `parallel`; there it
        // counts only through the pieces it runs itself.
        const auto results =
            run_batch(make_files(dir, 5), settings_with_threads(2, timeout), control, sink,
                      with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor& parallel,
                                    WorkGate&) {
                          const std::filesystem::path& p = item.path;
                          enter();
                          for (int round = 0; round < 3; ++round) {
                              // The file gives up its own place before it waits in parallel.
                              // Otherwise it would count once for itself and again for each piece
                              // it runs, and two workers could appear as three or more.
                              --busy;
                              parallel(6, [&](std::size_t) {
                                  enter();
                                  std::this_thread::sleep_for(2ms);
                                  --busy;
                              });
                              enter();
                          }
                          --busy;
                          return ok_outcome(p);
                      }));
        EXPECT_EQ(results.size(), 5u);
        EXPECT_LE(most.load(), 2) << "time limit " << timeout;
        // Guards against a check that passes because nothing was counted at all.
        EXPECT_GE(most.load(), 1);
    }
}

TEST(IdleHelpers, FileGivenUpByItsTimeLimitIsLeftToItsOwnThread) {
    ScratchDir dir;
    BatchControl control;
    RecordingSink sink;
    // The given-up file outlives this test: it shares what it reads with it.
    struct FileState {
        std::atomic<bool> released{false};
        std::atomic<int> rounds{0};
    };
    // Captured by value as a shared_ptr, so the given-up thread keeps the state alive after this
    // function has returned. A reference to a local would dangle.
    const auto state = std::make_shared<FileState>();
    // The file keeps handing out pieces until the test lets it end, long
    // after its 1 s limit: the batch must end without waiting for it.
    auto batch = std::async(std::launch::async, [&] {
        BatchOptions options =
            with_task([state](const WorkItem& item, const BatchSettings&, const ParallelFor& parallel, WorkGate&) {
                const std::filesystem::path& p = item.path;
                // The loop ends only when the test says so, never through the limit, so a batch
                // that waited for this file could not return on its own.
                while (!state->released.load()) {
                    parallel(2, [](std::size_t) { std::this_thread::sleep_for(1ms); });
                    ++state->rounds;
                }
                return ok_outcome(p);
            });
        // Limits the wait at the end of the batch for given-up threads. The file is not released
        // before the batch ends, so a longer bound would only delay the return.
        options.end_wait_bound = 200ms;
        return run_batch(make_files(dir, 1), settings_with_threads(2, 1), control, sink, options);
    });
    const bool ended = batch.wait_for(120s) == std::future_status::ready;
    // Must be read before the release below: it confirms that the batch ended while the file was
    // still going.
    const bool still_running = !state->released.load();
    // Done before the assertion, which may leave the test early. The future from std::async blocks
    // in its destructor, so an unreleased file could hang the test instead of failing it.
    state->released = true;
    ASSERT_TRUE(ended) << "the batch waited for a given-up file";
    EXPECT_TRUE(still_running);
    const std::vector<FileResult> results = batch.get();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error.value_or(""), "TIMEOUT: encode took > 1s");
    EXPECT_GT(state->rounds.load(), 0);
    // The given-up thread ends on its own once released.
}

TEST(IdleHelpers, PausedBatchGivesNoHelp) {
    ScratchDir dir;
    BatchControl control;
    RecordingSink sink;
    ThreadLog log;
    std::string file_thread;
    run_batch(make_files(dir, 1), settings_with_threads(3), control, sink,
              with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor& parallel, WorkGate&) {
                  const std::filesystem::path& p = item.path;
                  // Set from inside the file, so the pause begins after the file has started but
                  // before any piece is offered to the two idle workers.
                  control.pause = true;
                  file_thread = platform::current_thread_label();
                  parallel(8, [&](std::size_t) {
                      log.add();
                      // Eight pieces of 5 ms take about 40 ms on one thread, which gives the idle
                      // workers time to join in if the pause did not stop them.
                      std::this_thread::sleep_for(5ms);
                  });
                  control.pause = false;
                  return ok_outcome(p);
              }));
    // One name in the set, equal to the file's own, means that the file's thread ran all eight
    // pieces.
    EXPECT_EQ(log.distinct(), std::set<std::string>{file_thread});
}

// The real pipeline on a PNG large enough for several pieces: the bytes
// written do not depend on how many workers help.
TEST(IdleHelpers, PngBytesDoNotDependOnTheWorkerCount) {
    const DecodedImage picture = test::noise_image(160, 120, ChannelLayout::Rgba, 8, 7);
    DecodedImage banded = test::gradient_image(200, 150, ChannelLayout::Rgb);
    for (std::size_t i = 0; i < banded.pixels.size(); ++i)
        banded.pixels[i] = static_cast<std::uint8_t>(banded.pixels[i] & 0xF0);
    // The noise and the banded picture, whose channels hold at most 16 different values after the
    // mask (0x37 becomes 0x30), are both tried at two quality levels.
    for (const Quality& quality : {Quality::high(), Quality::very_high()}) {
        std::vector<std::vector<std::uint8_t>> outputs;
        for (const std::uint64_t workers : {1u, 3u}) {
            // The batch writes its output over the inputs, so each worker count needs a new
            // directory with the original pictures.
            ScratchDir dir;
            test::write_bytes(dir / "noise.png", test::png_bytes(picture));
            test::write_bytes(dir / "bands.png", test::png_bytes(banded));
            BatchSettings settings = settings_with_threads(workers);
            settings.quality = quality;
            BatchControl control;
            RecordingSink sink;
            BatchOptions options;
            // The thread count is cut to the number of processors, so a fixed 4 makes sure that 3
            // workers stay 3 on a smaller machine.
            options.total_cpus = 4;
            const auto results = run_batch({dir.path()}, settings, control, sink, options);
            ASSERT_EQ(results.size(), 2u);
            for (const char* name : {"bands.png", "noise.png"}) outputs.push_back(test::read_bytes(dir / name));
        }
        // Each worker count adds two files, bands first and then noise. Entries 0 and 1 therefore
        // come from one worker and 2 and 3 from three, and pictures of the same kind are two
        // apart.
        EXPECT_EQ(outputs[0], outputs[2]) << to_text(quality);
        EXPECT_EQ(outputs[1], outputs[3]) << to_text(quality);
    }
}

}  // namespace
}  // namespace pixlane
