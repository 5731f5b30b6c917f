// One set of named facts makes both records of a file: the flags, the page's
// word and the diagnostic outcome all follow from the ending.
#include "model/file_outcome.h"

#include <gtest/gtest.h>

namespace pixlane {
namespace {

// Feeds the same facts through file_outcome once per ending and compares both records it returns,
// then sums one result of each ending with summarize. Since the ending is what changes between the
// rows of the first table, differences in flags and texts can come from nothing else. The second
// test builds on the first: the flags checked there decide the counts here.
TEST(FileOutcome, EveryEndingGivesItsFlagsAndItsTwoTexts) {
    struct Case {
        FileEnding ending;
        bool success, skipped, cancelled;
        const char* page_text;
        const char* outcome;
    };
    // The two texts need not map one to one: both kept endings share an outcome, and so do Failed
    // and Faulted, while the page's word differs in each row.
    const Case cases[] = {
        {FileEnding::Replaced, true, false, false, "replaced", "ok"},
        {FileEnding::Kept, true, true, false, "kept", "skipped_no_benefit"},
        {FileEnding::EstimateKept, true, true, false, "estimate_kept", "skipped_no_benefit"},
        {FileEnding::Failed, false, false, false, "failed", "error"},
        {FileEnding::TimedOut, false, false, false, "timed_out", "timeout"},
        {FileEnding::Faulted, false, false, false, "faulted", "error"},
        {FileEnding::Cancelled, false, false, true, "cancelled", "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page_text);
        FileFacts facts;
        facts.ending = c.ending;
        facts.input = "/in/a.png";
        facts.output = "/in/a.webp";
        facts.before_size = 10;
        facts.after_size = 4;
        // Set for successful endings too, which shows that the error text is passed on whatever
        // the ending.
        facts.error = "why";
        facts.elapsed_ms = 7;
        facts.thread = "t";
        facts.unix_ms = 99;
        facts.timings = {1, 2, 3, 4, 5, 6};
        const FileOutcome o = file_outcome(facts);
        EXPECT_EQ(o.result, (FileResult{"/in/a.png", "/in/a.webp", 10, 4, c.success, c.skipped, c.cancelled, "why", 7,
                                        c.ending}));
        EXPECT_EQ(o.row.file_path, "/in/a.png");
        EXPECT_EQ(o.row.ending, c.ending);
        EXPECT_EQ(o.row.error_msg, "why");
        EXPECT_EQ(o.row.thread, "t");
        EXPECT_EQ(o.row.unix_ms, 99u);
        EXPECT_EQ(o.row.size_before, 10u);
        EXPECT_EQ(o.row.size_after, 4u);
        EXPECT_EQ(o.row.total_ms, 7u);
        EXPECT_EQ(o.row.timings, (StageTimings{1, 2, 3, 4, 5, 6}));
        EXPECT_STREQ(file_ending_text(c.ending), c.page_text);
        EXPECT_STREQ(outcome_text(c.ending), c.outcome);
    }
}

// The summary counts by ending: kept files are successes and skips, and a
// fault or a time-out is a failure.
TEST(FileOutcome, TheSummaryCountsByEnding) {
    std::vector<FileResult> results;
    for (FileEnding e : {FileEnding::Replaced, FileEnding::Kept, FileEnding::EstimateKept, FileEnding::Failed,
                         FileEnding::TimedOut, FileEnding::Faulted, FileEnding::Cancelled}) {
        FileFacts facts;
        facts.ending = e;
        facts.before_size = 10;
        facts.after_size = 5;
        results.push_back(file_outcome(facts).result);
    }
    const BatchSummary s = summarize(results, results.size(), true, 3);
    // Replaced, Kept and EstimateKept succeed; the last two are also the skips, so the counts
    // overlap.
    EXPECT_EQ(s.success_count, 3u);
    EXPECT_EQ(s.skipped_count, 2u);
    EXPECT_EQ(s.cancelled_count, 1u);
    EXPECT_EQ(s.failed_count, 3u);
    // Sizes are summed over the three successes alone: 3 × 10 before and 3 × 5 after, although all
    // seven results carry sizes.
    EXPECT_EQ(s.total_before, 30u);
    EXPECT_EQ(s.total_after, 15u);
}

}  // namespace
}  // namespace pixlane
