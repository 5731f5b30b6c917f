// Diagnostic mode through a whole batch: the three files written at the end,
// their paths in the summary, and no file anywhere when the mode is off.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "diagnostics/csv_rows.h"
#include "engine/executor.h"
#include "platform/platform.h"
#include "support/buffers.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using namespace std::chrono_literals;
using test::read_all;
using test::RecordingSink;
using test::ScopedEnv;
using test::ScratchDir;
using test::split_lines;

// Splits at every comma and knows no quoting. getline yields no last field when the text ends in a
// comma, so that one is added by hand: "a,b," gives "a", "b" and "". An empty line gives no
// fields.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// "YYYYMMDD-HHMMSS"
bool looks_like_timestamp(const std::string& text) {
    // The length is tested first, so index 8 exists. Only the shape is checked, not the ranges:
    // 99999999-999999 would pass.
    if (text.size() != 15 || text[8] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

// Folders are returned as well as files, so a count of three also rules out a subfolder, and an
// empty result rules out even an empty diagnostic folder. The iterator throws if `dir` does not
// exist.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// Takes the place of real image work: it changes no file and only reports a result. Fixed clock
// and elapsed values make the CSV row predictable, and six different stage times would show up
// swapped columns. Call it from inside the task, because it records the label of the thread it
// runs on.
FileOutcome outcome_for(const std::filesystem::path& path, bool ok, const std::string& error = {}) {
    FileFacts facts;
    facts.ending = ok ? FileEnding::Replaced : FileEnding::Failed;
    facts.input = path;
    facts.output = path;
    facts.before_size = platform::file_size(path).value_or(0);
    // Halved as an integer: the 4-byte file reports 2 bytes after. A failure reports 0.
    facts.after_size = ok ? facts.before_size / 2 : 0;
    if (!ok) facts.error = error;
    facts.elapsed_ms = 1300;
    facts.thread = platform::current_thread_label();
    facts.unix_ms = 1234;
    facts.timings = {1, 2, 3, 4, 5, 6};
    return file_outcome(std::move(facts));
}

TEST(DiagnosticBatch, WritesAllThreeFilesAndReportsTheirPaths) {
    ScratchDir inputs;
    ScratchDir appdata;
    // The diagnostic folder is expected below APPDATA, so the variable must point at the scratch
    // folder before run_batch starts.
    ScopedEnv env("APPDATA", appdata.path().string());
    // f0 to f3 get 1 to 4 bytes. The task tells the files apart by size alone, and f3, the
    // largest, goes first.
    for (int i = 0; i < 4; ++i) inputs.write("f" + std::to_string(i) + ".jpg", std::string(std::size_t(i + 1), 'x'));

    BatchSettings settings;
    settings.diagnostic_mode = true;
    settings.per_file_timeout_sec = 0;
    settings.concurrency.threads = 1;
    BatchOptions options;
    options.total_cpus = 4;
    BatchControl control;
    RecordingSink sink;
    // One worker, largest first: a slow success (so the sampler sees a busy
    // worker), a fault, a failure that cancels the batch, a cancelled file.
    options.task = [&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) -> FileOutcome {
        const std::filesystem::path& p = item.path;
        const auto size = platform::file_size(p).value_or(0);
        if (size == 4) {
            // Outlasts the sample at one second that is checked at the end, so that sample finds
            // the worker busy and no file done.
            std::this_thread::sleep_for(1500ms);
            return outcome_for(p, true);
        }
        if (size == 3) throw std::runtime_error("boom");
        // Set on the only worker before it returns, so the flag is up before the next file can
        // start: f0 is cancelled, while this file still counts as failed.
        control.cancel = true;
        return outcome_for(p, false, "画像読込失敗: x,y");
    };
    const auto results = run_batch({inputs.path()}, settings, control, sink, options);
    ASSERT_EQ(results.size(), 4u);
    // Results are in processing order, so index 3 is the smallest file, f0.
    EXPECT_TRUE(results[3].cancelled);

    const std::filesystem::path folder = appdata / "Pixlane";
    std::vector<std::filesystem::path> written = files_below(folder);
    ASSERT_EQ(written.size(), 3u);
    const auto finished = sink.of_type<FinishedEvent>();
    ASSERT_EQ(finished.size(), 1u);
    const BatchSummary& summary = finished[0].summary;
    const std::string csv_name = std::filesystem::path(summary.diagnostic_csv_path).filename().string();
    ASSERT_TRUE(csv_name.starts_with("diagnostic-") && csv_name.ends_with(".csv")) << csv_name;
    // Cuts the 11 characters of "diagnostic-" and the 4 of ".csv", 15 in all. The assertion above
    // guarantees at least that length, so the subtraction cannot wrap.
    const std::string stamp = csv_name.substr(11, csv_name.size() - 15);
    EXPECT_TRUE(looks_like_timestamp(stamp)) << stamp;
    EXPECT_EQ(summary.diagnostic_csv_path, (folder / ("diagnostic-" + stamp + ".csv")).string());
    EXPECT_EQ(summary.diagnostic_summary_path, (folder / ("summary-" + stamp + ".txt")).string());
    EXPECT_EQ(summary.diagnostic_activity_path, (folder / ("activity-" + stamp + ".csv")).string());
    for (const std::string& p :
         {summary.diagnostic_csv_path, summary.diagnostic_summary_path, summary.diagnostic_activity_path}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(p)) << p;
    }

    // Rows for the success, the fault and the failure; none for the cancelled
    // file, whose index 4 leaves a gap.
    const std::vector<std::string> csv = split_lines(read_all(summary.diagnostic_csv_path));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0],
              "index,unix_ms,thread,ext,size_before,size_after,total_ms,decode_ms,encode_ms,io_ms,metadata_ms,"
              "filetime_ms,backup_ms,outcome,error_msg,file_path");
    EXPECT_EQ(csv[1], "1,1234,pixlane-worker-0,jpg,4,2,1300,1,2,3,4,5,6,ok,," + (inputs / "f3.jpg").string());
    // A task that throws returns no facts, so the clock and times in this row are not known here
    // and only predictable columns are compared: 13 is the outcome, 14 the error text, 15 the
    // path. The text of the exception gains the "PANIC: " prefix, while the outcome stays "error".
    const std::vector<std::string> fault = split_fields(csv[2]);
    ASSERT_EQ(fault.size(), 16u);
    EXPECT_EQ(fault[0], "2");
    EXPECT_EQ(fault[2], "pixlane-worker-0");
    EXPECT_EQ(fault[4], "3");
    EXPECT_EQ(fault[13], "error");
    EXPECT_EQ(fault[14], "PANIC: boom");
    EXPECT_EQ(fault[15], (inputs / "f2.jpg").string());
    // The comma in "x,y" must be written as a space; kept, it would push file_path one column to
    // the right.
    EXPECT_EQ(csv[3], "3,1234,pixlane-worker-0,jpg,2,0,1300,1,2,3,4,5,6,error,画像読込失敗: x y," +
                          (inputs / "f1.jpg").string());

    // The summary counts every file of the batch, the cancelled one included.
    const std::string text = read_all(summary.diagnostic_summary_path);
    EXPECT_TRUE(text.starts_with("Pixlane 診断サマリ\n")) << text;
    // The line ends belong to the searched text, so a count of 4 cannot match 40, nor one thread
    // match 16. The two errors are the fault and the failure.
    for (const char* expected : {"  総処理ファイル数: 4\n", "  キャンセル:       1\n", "  エラー:           2\n",
                                 "threads_effective=1\n", "[Timeout 検出] 設定OFF(per_file_timeout_sec=0)\n",
                                 "[Worker panic 検出] ⚠ 1 件のpanic を 障害捕捉 で捕捉\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }

    // At one second the only worker was busy with its first file.
    const std::vector<std::string> activity = split_lines(read_all(summary.diagnostic_activity_path));
    ASSERT_GE(activity.size(), 2u);
    EXPECT_EQ(activity[0], "elapsed_sec,active_workers,files_done");
    // Eight characters are "1.", two decimals and ",1,0", as in "1.00,1,0", so a sampler that
    // wakes a little late still passes.
    EXPECT_TRUE(activity[1].size() == 8 && activity[1].starts_with("1.") && activity[1].ends_with(",1,0"))
        << activity[1];
}

TEST(DiagnosticBatch, NoDiagnosticFileAnywhereWhenOffOrUnavailable) {
    ScratchDir inputs;
    ScratchDir appdata;
    ScratchDir tmp;
    inputs.write("a.png", "xx");
    // A regular file cannot hold a folder, so with APPDATA set to this path the diagnostic folder
    // cannot be made. Only a.png is handed to run_batch, so this file is not part of the batch.
    inputs.write("blocker", "a file where the folder would go");
    // Points temporary files at a watched folder, so that a fallback to the temp folder would fail
    // the last check in the loop.
    ScopedEnv tmp_env("TMPDIR", tmp.path().string());
    const auto task = [](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
        const std::filesystem::path& p = item.path;
        return outcome_for(p, true);
    };

    struct Case {
        const char* name;
        bool diagnostic_mode;
        std::filesystem::path appdata;
    };
    const Case cases[] = {
        {"diagnostic mode off", false, appdata.path()},
        {"folder cannot be created", true, inputs / "blocker"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("APPDATA", c.appdata.string());
        BatchSettings settings;
        settings.diagnostic_mode = c.diagnostic_mode;
        settings.concurrency.threads = 1;
        BatchOptions options;
        options.task = task;
        options.total_cpus = 4;
        BatchControl control;
        RecordingSink sink;
        const auto results = run_batch({inputs / "a.png"}, settings, control, sink, options);
        ASSERT_EQ(results.size(), 1u) << c.name;
        // A diagnostic folder that cannot be made must not cost the batch its result: the file
        // succeeds and the three paths are left empty.
        EXPECT_TRUE(results[0].success) << c.name;
        const auto finished = sink.of_type<FinishedEvent>();
        ASSERT_EQ(finished.size(), 1u) << c.name;
        EXPECT_EQ(finished[0].summary.diagnostic_csv_path, "") << c.name;
        EXPECT_EQ(finished[0].summary.diagnostic_summary_path, "") << c.name;
        EXPECT_EQ(finished[0].summary.diagnostic_activity_path, "") << c.name;
        EXPECT_TRUE(files_below(appdata.path()).empty()) << c.name;
        EXPECT_TRUE(files_below(tmp.path()).empty()) << c.name;
    }
}

// The whole road on real files: the real pipeline fills every row.
TEST(DiagnosticBatch, RealFilesFillRowsWithTheirStageTimes) {
    ScratchDir inputs;
    ScratchDir appdata;
    ScopedEnv env("APPDATA", appdata.path().string());
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Noise stored at quality 98 leaves room to shrink at Mid, so these files should end as
        // "ok" and not as skipped.
        const auto jpeg = test::jpeg_bytes(test::noise_image(200 + 40 * i, 150, ChannelLayout::Rgb, 8, i), 98);
        inputs.write("photo" + std::to_string(i) + ".jpg", std::string(jpeg.begin(), jpeg.end()));
    }
    inputs.write("broken.png", "not a png");
    BatchSettings settings;
    settings.quality = Quality::mid();
    settings.diagnostic_mode = true;
    BatchControl control;
    RecordingSink sink;
    const auto results = run_batch({inputs.path()}, settings, control, sink);
    ASSERT_EQ(results.size(), 4u);

    // Copies the summary out of the event list; at(0) throws, and so fails the test, if no finish
    // was reported.
    const auto finished = sink.of_type<FinishedEvent>().at(0).summary;
    ASSERT_FALSE(finished.diagnostic_csv_path.empty());
    const std::string csv = test::read_all(finished.diagnostic_csv_path);
    EXPECT_EQ(csv.rfind(kDiagnosticCsvHeader, 0), 0u);
    // The header constant has to include its line end: without it the first line read here would
    // be empty and fail the thread label check.
    std::istringstream lines(csv.substr(kDiagnosticCsvHeader.size()));
    std::size_t ok = 0, errors = 0;
    for (std::string line; std::getline(lines, line);) {
        // Rows are counted by content and not by position, because the thread count is left at its
        // default and the files may finish in any order.
        if (line.find(",ok,,") != std::string::npos) ++ok;
        if (line.find(",error,画像decode失敗: ") != std::string::npos) ++errors;
        EXPECT_NE(line.find(",pixlane-"), std::string::npos) << line;  // the worker's thread label
    }
    EXPECT_EQ(ok, 3u);
    EXPECT_EQ(errors, 1u);
    const std::string summary = test::read_all(finished.diagnostic_summary_path);
    EXPECT_NE(summary.find("Mid"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(finished.diagnostic_summary_path));
}

}  // namespace
}  // namespace pixlane
