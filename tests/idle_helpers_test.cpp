// Idle workers of a batch helping the files still running, through the
// ParallelFor each file is given: real batches with controlled tasks, and a
// real PNG whose bytes must not depend on the worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "engine/executor.h"
#include "platform/platform.h"
#include "support/recording_sink.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::ScratchDir;

// Outcome that the controlled tasks return without encoding anything. The same path goes into both
// path fields of the result and into the row, so all three agree on which file was handled.
FileOutcome ok_outcome(const std::filesystem::path& path) {
    FileOutcome o;
    o.result = FileResult{path, path, 1, 1, true, false, false, std::nullopt, 1};
    o.row.file_path = path;
    o.row.outcome = "ok";
    return o;
}

// Writes n placeholder files of 1 to n bytes and returns only the folder, so run_batch has to find
// the files itself. Their content is not a PNG, which is fine only because the callers replace the
// per-file task.
std::vector<std::filesystem::path> make_files(const ScratchDir& dir, int n) {
    for (int i = 0; i < n; ++i) dir.write("f" + std::to_string(i) + ".png", std::string(static_cast<std::size_t>(i + 1), 'x'));
    return {dir.path()};
}

// Only the worker count and the time limit, in seconds, are set. Everything else stays at its
// default, and the PNG test changes the quality afterwards.
BatchSettings with_workers(std::uint64_t threads, std::uint64_t timeout_seconds = 0) {
    BatchSettings s;
    s.concurrency.threads = threads;
    s.per_file_timeout_sec = timeout_seconds;
    return s;
}

// Puts a controlled task in place of the real pipeline. total_cpus is fixed at 4, above the
// largest worker count used here (3), so the tests do not take that figure from the machine they
// run on.
BatchOptions with_task(PerFileTask task) {
    BatchOptions o;
    o.task = std::move(task);
    o.total_cpus = 4;
    o.end_wait_bound = 200ms;
    return o;
}

// Thread names that ran something, collected from several threads.
struct ThreadLog {
    // Guards names, because pieces running on different threads add to it at the same time.
    std::mutex mutex;
    std::vector<std::string> names;
    // Must be called from inside a piece: it records the label of whichever thread is executing
    // it.
    void add() {
        std::lock_guard lock(mutex);
        names.push_back(platform::current_thread_label());
    }
    // The set folds repeats, so a thread that ran several pieces counts once.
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
    // Guarded by m, as is together. It only goes up, so once it reaches 2 the condition holds for
    // both pieces, whichever wakes first.
    int running = 0;
    bool together = false;
    const auto results = run_batch(make_files(dir, 1), with_workers(3), control, sink,
                                   with_task([&](const std::filesystem::path& p, const BatchSettings&,
                                                 const ParallelFor& parallel) {
                                       parallel(2, [&](std::size_t) {
                                           log.add();
                                           std::unique_lock lock(m);
                                           ++running;
                                           cv.notify_all();
                                           // wait_for releases m while it sleeps, which lets the
                                           // other piece get in and raise running. The second
                                           // piece finds the condition already true and does not
                                           // need a wake-up.
                                           together = cv.wait_for(lock, 60s, [&] { return running == 2; }) || together;
                                       });
                                       return ok_outcome(p);
                                   }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(together);
    const std::set<std::string> threads = log.distinct();
    // One thread running both pieces would leave a single label here.
    EXPECT_EQ(threads.size(), 2u);
    // rfind from position 0 is a prefix check: the helper has to be one of the batch's own
    // workers, not an extra thread.
    for (const std::string& t : threads) EXPECT_EQ(t.rfind(kWorkerNamePrefix, 0), 0u) << t;
}

TEST(IdleHelpers, NeverMoreBusyThreadsThanWorkers) {
    // The bound is checked with the time limit set to 0 and to 60 s, the latter far longer than
    // the batch takes.
    for (const std::uint64_t timeout : {0u, 60u}) {
        ScratchDir dir;
        BatchControl control;
        RecordingSink sink;
        std::atomic<int> busy{0}, most{0};
        // Counts the calling thread as busy and raises the peak if needed. A failed
        // compare_exchange_weak reloads seen, so the loop ends when this value is stored or
        // another thread has recorded one at least as high.
        auto enter = [&] {
            const int now = ++busy;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        };
        // A file is busy except while it waits inside `parallel`; there it
        // counts only through the pieces it runs itself.
        const auto results = run_batch(
            make_files(dir, 5), with_workers(2, timeout), control, sink,
            with_task([&](const std::filesystem::path& p, const BatchSettings&, const ParallelFor& parallel) {
                enter();
                for (int round = 0; round < 3; ++round) {
                    // The calling thread may run pieces itself, and those count through enter.
                    // Without this decrement it would be counted twice, and two threads could show
                    // a peak of 3.
                    --busy;
                    parallel(6, [&](std::size_t) {
                        enter();
                        // Keeps pieces overlapping long enough for a surplus thread to show up in
                        // the peak.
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
        // Shows that the counter was used at all; a peak of 0 would satisfy the upper bound
        // without proving anything.
        EXPECT_GE(most.load(), 1);
    }
}

TEST(IdleHelpers, FileGivenUpByItsTimeLimitIsLeftToItsOwnThread) {
    ScratchDir dir;
    BatchControl control;
    RecordingSink sink;
    std::atomic<bool> released{false};
    std::atomic<int> rounds{0};
    // The file keeps handing out pieces until the test lets it end, long
    // after its 1 s limit: the batch must end without waiting for it.
    auto batch = std::async(std::launch::async, [&] {
        // Two workers for one file leave one idle, so help is on offer while the 1 s limit runs
        // out.
        return run_batch(make_files(dir, 1), with_workers(2, 1), control, sink,
                         with_task([&](const std::filesystem::path& p, const BatchSettings&, const ParallelFor& parallel) {
                             while (!released.load()) {
                                 parallel(2, [](std::size_t) { std::this_thread::sleep_for(1ms); });
                                 ++rounds;
                             }
                             return ok_outcome(p);
                         }));
    });
    // The 120 s only guard against a hang; a batch that honours the limit ends long before.
    const bool ended = batch.wait_for(120s) == std::future_status::ready;
    const bool still_running = !released.load();
    // Has to come before the ASSERT, which leaves the test on failure. The future from std::async
    // blocks in its destructor until run_batch returns, and a batch still waiting for this file
    // would never return.
    released = true;
    ASSERT_TRUE(ended) << "the batch waited for a given-up file";
    EXPECT_TRUE(still_running);
    const std::vector<FileResult> results = batch.get();
    ASSERT_EQ(results.size(), 1u);
    // The file is still reported once, as a timeout whose text carries the configured limit.
    EXPECT_EQ(results[0].error.value_or(""), "TIMEOUT: encode took > 1s");
    EXPECT_GT(rounds.load(), 0);
    // The given-up thread ends on its own once released.
}

TEST(IdleHelpers, PausedBatchGivesNoHelp) {
    ScratchDir dir;
    BatchControl control;
    RecordingSink sink;
    ThreadLog log;
    std::string file_thread;
    run_batch(make_files(dir, 1), with_workers(3), control, sink,
              with_task([&](const std::filesystem::path& p, const BatchSettings&, const ParallelFor& parallel) {
                  // Set from inside the task, so the file is already running when the pause takes
                  // effect.
                  control.pause = true;
                  file_thread = platform::current_thread_label();
                  // Eight pieces of 5 ms take about 40 ms on one thread, which gives the two idle
                  // workers time to step in if the pause did not hold them back.
                  parallel(8, [&](std::size_t) {
                      log.add();
                      std::this_thread::sleep_for(5ms);
                  });
                  control.pause = false;
                  return ok_outcome(p);
              }));
    // Equality checks both sides: the file's own thread ran pieces, and no other thread did.
    EXPECT_EQ(log.distinct(), std::set<std::string>{file_thread});
}

// The real pipeline on a PNG large enough for several pieces: the bytes
// written do not depend on how many workers help.
TEST(IdleHelpers, PngBytesDoNotDependOnTheWorkerCount) {
    const DecodedImage picture = test::noise_image(160, 120, ChannelLayout::Rgba, 8, 7);
    DecodedImage banded = test::gradient_image(200, 150, ChannelLayout::Rgb);
    // Clears the low four bits, leaving 16 levels per channel (0x37 becomes 0x30), so this picture
    // has flat bands where the other has noise.
    for (std::size_t i = 0; i < banded.pixels.size(); ++i) banded.pixels[i] = static_cast<std::uint8_t>(banded.pixels[i] & 0xF0);
    for (const Quality& quality : {Quality::high(), Quality::very_high()}) {
        std::vector<std::vector<std::uint8_t>> outputs;
        for (const std::uint64_t workers : {1u, 3u}) {
            // A fresh folder per run, because the results are read back from the input paths: a
            // second run in the same folder would start from already processed files.
            ScratchDir dir;
            test::write_bytes(dir / "noise.png", test::png_bytes(picture));
            test::write_bytes(dir / "bands.png", test::png_bytes(banded));
            BatchSettings settings = with_workers(workers);
            settings.quality = quality;
            BatchControl control;
            RecordingSink sink;
            // No task is set here, so the real pipeline runs.
            BatchOptions options;
            options.total_cpus = 4;
            const auto results = run_batch({dir.path()}, settings, control, sink, options);
            ASSERT_EQ(results.size(), 2u);
            // The order fixes the indices compared below: one worker fills 0 (bands) and 1
            // (noise), three workers fill 2 and 3.
            for (const char* name : {"bands.png", "noise.png"}) outputs.push_back(test::read_bytes(dir / name));
        }
        EXPECT_EQ(outputs[0], outputs[2]) << to_text(quality);
        EXPECT_EQ(outputs[1], outputs[3]) << to_text(quality);
    }
}

}  // namespace
}  // namespace pixlane
