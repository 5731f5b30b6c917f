/*
 * Checks the diagnostic log from single lines up to whole files. The formatting and path tests
 * compare returned values with fixed text and touch no disk. The logger test runs the full
 * sequence in a scratch folder: create the logger, write rows, then finish, which brings the
 * remaining rows and the summary to disk. Fixed Unix times keep the file names predictable.
 */
#include "diagnostics/diagnostic_logger.h"

#include <gtest/gtest.h>

#include "diagnostics/csv_rows.h"
#include "diagnostics/diagnostic_paths.h"
#include "support/buffers.h"
#include "support/scratch_dir.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::split_lines;

// Fields are not quoted, so characters that would break a row are replaced: a comma, CR or LF each
// becomes one space, and a double quote becomes a single one. CR LF therefore leaves two spaces in
// the error column. The extension column is lowercased, but the path keeps its case.
TEST(DiagnosticCsv, LineFormatAndSanitizing) {
    DiagnosticRow r;
    r.file_path = "C:\\x\\a,b\".PNG";
    r.thread = "pixlane-worker-3";
    r.error_msg = "a,b\r\n\"q\"";
    r.ending = FileEnding::Failed;
    r.index = 7;
    r.unix_ms = 1700000000123;
    r.size_before = 2048;
    r.size_after = 0;
    r.total_ms = 15;
    r.timings = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(diagnostic_csv_line(r),
              "7,1700000000123,pixlane-worker-3,png,2048,0,15,1,2,3,4,5,6,error,a b  'q',C:\\x\\a b'.PNG\n");

    // No error: the outcome is followed by two commas; no extension: empty column.
    r.file_path = "/photos/README";
    r.error_msg.reset();
    r.ending = FileEnding::Replaced;
    EXPECT_EQ(diagnostic_csv_line(r), "7,1700000000123,pixlane-worker-3,,2048,0,15,1,2,3,4,5,6,ok,,/photos/README\n");

    // Milliseconds become seconds with two decimals, rounded: 1234 gives 1.23 and 999 gives 1.00.
    EXPECT_EQ(activity_csv_line({12000, 3, 140}), "12.00,3,140\n");
    EXPECT_EQ(activity_csv_line({1234, 0, 5}), "1.23,0,5\n");
    EXPECT_EQ(activity_csv_line({999, 1, 0}), "1.00,1,0\n");
}

TEST(DiagnosticPaths, TimestampIsAlwaysUtcPlus9) {
    struct Case {
        std::uint64_t unix_seconds;
        const char* expected;
    };
    // Nine hours are added before the date is split up, so 05:25:30 UTC reads 142530 and second 0
    // reads 090000.
    const Case cases[] = {
        {1709184330, "20240229-142530"},  // 2024-02-29 05:25:30 UTC
        {1735675200, "20250101-050000"},  // 2024-12-31 20:00:00 UTC: the next day and year
        {0, "19700101-090000"},
    };
    for (const Case& c : cases) EXPECT_EQ(diagnostic_timestamp(c.unix_seconds), c.expected) << c.unix_seconds;
    const DiagnosticPaths p = diagnostic_paths("/d/Pixlane", "20240229-142530");
    EXPECT_EQ(p.csv, "/d/Pixlane/diagnostic-20240229-142530.csv");
    EXPECT_EQ(p.summary, "/d/Pixlane/summary-20240229-142530.txt");
    EXPECT_EQ(p.activity, "/d/Pixlane/activity-20240229-142530.csv");
}

TEST(DiagnosticLogger, BuffersRowsUntilFinishAndSkipsActivityWithoutSamples) {
    ScratchDir dir;
    BatchSettings settings;
    settings.diagnostic_mode = true;
    auto logger = create_logger_in(settings, dir / "Pixlane", 1709184330);
    ASSERT_TRUE(logger->enabled);
    EXPECT_EQ(logger->paths.csv, dir / "Pixlane" / "diagnostic-20240229-142530.csv");

    DiagnosticRow r;
    r.file_path = "/in/a.jpg";
    r.ending = FileEnding::Replaced;
    write_row(*logger, r);
    // The header is still held back too, since the file reads as empty.
    EXPECT_EQ(read_all(logger->paths.csv), "");  // still in the 8 KiB buffer

    // Enough rows to overflow the buffer reach the file before the end.
    r.file_path = "/in/" + std::string(200, 'n') + ".jpg";
    // Each of these rows is 240 bytes, so 60 of them make 14,400, well past 8,192.
    for (int i = 0; i < 60; ++i) write_row(*logger, r);
    const std::string partial = read_all(logger->paths.csv);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LE(partial.size(), 61 * diagnostic_csv_line(r).size());

    finish_logs(*logger, "summary text\n", {});
    const std::vector<std::string> csv = split_lines(read_all(logger->paths.csv));
    // One header, the short first row and 60 long ones make 62 lines.
    ASSERT_EQ(csv.size(), 62u);
    EXPECT_EQ(csv[0] + "\n", kDiagnosticCsvHeader);
    EXPECT_EQ(csv[1], "0,0,,jpg,0,0,0,0,0,0,0,0,0,ok,,/in/a.jpg");
    EXPECT_EQ(read_all(logger->paths.summary), "summary text\n");
    // A batch shorter than one sample: no activity file, but its path is still reported.
    EXPECT_FALSE(std::filesystem::exists(logger->paths.activity));
    EXPECT_EQ(display_paths(*logger).activity, logger->paths.activity.string());
}

}  // namespace
}  // namespace pixlane
