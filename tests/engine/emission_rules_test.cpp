#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/emission_rules.h"

namespace pixlane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

FileResult succeeded() {
    FileResult r;
    r.success = true;
    return r;
}

FileResult failed() {
    FileResult r;
    r.error = "画像読込失敗: a.png";
    return r;
}

TEST(EmissionThrottle, SixtyQuickSuccessesReportOnlyEveryTwentyFifthAndTheLast) {
    EmissionThrottle throttle(steady_clock::now());
    std::vector<std::uint64_t> reported;
    for (std::uint64_t index = 1; index <= 60; ++index) {
        // All within the first 100 ms after the batch start.
        if (throttle.should_emit_file_done(succeeded(), index, 60, index * 1'000)) reported.push_back(index);
    }
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{25, 50, 60}));
}

TEST(EmissionThrottle, FileDoneRulesAndWhichOfThemMoveTheClock) {
    struct Step {
        bool success;
        std::uint64_t index;
        std::uint64_t now_us;
        bool expected;
    };
    const std::uint64_t total = 40;
    const Step steps[] = {
        {true, 1, 99'999, false},  // clock starts at the batch start
        {false, 2, 99'999, true},  // failures always pass ...
        {true, 3, 100'000, true},  // ... without moving the clock; time rule fires, clock = 100000
        {true, 4, 199'999, false},  {true, 25, 199'999, true},  // multiple of 25, clock stays at 100000
        {true, 26, 200'000, true},                              // clock = 200000
        {false, 27, 200'001, true}, {true, 28, 250'000, false},
        {true, 40, 250'000, true},   // the last file, clock stays at 200000
        {true, 29, 300'000, true},   // clock = 300000
        {true, 30, 299'000, false},  // a reading older than the stored time never passes
    };
    EmissionThrottle throttle(steady_clock::now());
    for (const Step& s : steps) {
        const FileResult r = s.success ? succeeded() : failed();
        EXPECT_EQ(throttle.should_emit_file_done(r, s.index, total, s.now_us), s.expected)
            << "index " << s.index << " at " << s.now_us << " us";
    }
}

TEST(EmissionThrottle, FileStartedLargeFilesAlwaysSmallOnesEvery200Ms) {
    struct Step {
        std::uint64_t size;
        std::uint64_t now_us;
        bool expected;
    };
    const Step steps[] = {
        {100, 0, false},               // clock starts at the batch start
        {10'485'759, 199'999, false},  // one byte under 10 MiB is throttled
        {10'485'760, 199'999, true},   // 10 MiB always, clock untouched
        {10'485'759, 200'000, true},   // clock = 200000
        {100, 399'999, false},
        {50'000'000, 300'000, true},
        {100, 400'000, true},   // large files did not move the clock
        {100, 350'000, false},  // older reading than the stored time
    };
    EmissionThrottle throttle(steady_clock::now());
    for (const Step& s : steps) {
        EXPECT_EQ(throttle.should_emit_file_started(s.size, s.now_us), s.expected)
            << "size " << s.size << " at " << s.now_us << " us";
    }
}

TEST(EmissionThrottle, ClockCountsFromTheBatchStart) {
    // A batch that started an hour ago: the time rules fire on the real clock
    // for the first small file and the first quiet completion.
    EmissionThrottle throttle(steady_clock::now() - std::chrono::hours(1));
    EXPECT_GE(throttle.now_us(), 3'600'000'000u);
    EXPECT_TRUE(throttle.should_emit_file_started(100));
    EXPECT_TRUE(throttle.should_emit_file_done(succeeded(), 1, 10));
    // A batch that starts now: nothing has passed yet.
    EmissionThrottle fresh(steady_clock::now() + std::chrono::hours(1));
    EXPECT_EQ(fresh.now_us(), 0u);
    EXPECT_FALSE(fresh.should_emit_file_started(100));
    EXPECT_FALSE(fresh.should_emit_file_done(succeeded(), 1, 10));
}

TEST(CollectionThrottle, ReportsOnceEvery250Ms) {
    const steady_clock::time_point t0 = steady_clock::now();
    CollectionThrottle throttle(t0);
    EXPECT_FALSE(throttle.should_report(t0 + milliseconds(249)));
    EXPECT_TRUE(throttle.should_report(t0 + milliseconds(250)));
    EXPECT_FALSE(throttle.should_report(t0 + milliseconds(499)));
    EXPECT_TRUE(throttle.should_report(t0 + milliseconds(500)));
    EXPECT_TRUE(throttle.should_report(t0 + milliseconds(2'000)));
    EXPECT_FALSE(throttle.should_report(t0 + milliseconds(2'100)));
}

}  // namespace
}  // namespace pixlane
