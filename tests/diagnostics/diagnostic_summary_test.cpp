/*
 * Checks the text report of a finished batch, mostly by comparing it character for character with
 * text spelled out by hand. A report test fills a SummaryInputs with made-up rows and activity
 * samples, passes it to build_summary, and joins the expected text from literals, shared constant
 * blocks and counted runs of spaces. The batches are chosen to reach different branches: mixed
 * outcomes, zero totals, too few files to split in halves, and a list long enough to be cut. The
 * stall detector also gets its own table of sample series, placed on either side of its limits.
 * The paths are only text; the tests create no files.
 */
#include "util/text.h"
#include "diagnostics/summary_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "diagnostics/summary_stats.h"
#include "diagnostics/worker_drops.h"
#include "support/buffers.h"

namespace pixlane {
namespace {

// Column gaps are written as counts so that the padding can be checked by eye: "450" right-aligned
// in ten characters is sp(7) + "450".
std::string sp(std::size_t n) { return std::string(n, ' '); }

// Adds a line end after each entry, the last one too, so blocks can be joined with + and an empty
// entry makes a blank line: lines({"a", ""}) is "a\n\n".
std::string lines(std::initializer_list<std::string> list) {
    std::string text;
    for (const std::string& l : list) text += l + "\n";
    return text;
}

using test::split_lines;

// Line-by-line first, so a failure names the line that differs.
void expect_same_text(const std::string& actual, const std::string& expected) {
    EXPECT_EQ(split_lines(actual), split_lines(expected));
    // The comparison by lines gives the readable failure; this one holds the text to every byte,
    // line ends included.
    EXPECT_EQ(actual, expected);
}

// The ending behind a diagnostic outcome; an "error" whose text starts with
// "PANIC:" is a fault.
FileEnding ending_of(const std::string& outcome, const std::optional<std::string>& error) {
    // Any name other than the four tested here, not only "error", falls through to the last line,
    // where the error text decides.
    if (outcome == "ok") return FileEnding::Replaced;
    if (outcome == "skipped_no_benefit") return FileEnding::Kept;
    if (outcome == "timeout") return FileEnding::TimedOut;
    if (outcome == "cancelled") return FileEnding::Cancelled;
    // The optional is tested before it is read, so an error without text is Failed, as is one
    // where the prefix is not at the very start.
    return error && error->starts_with("PANIC:") ? FileEnding::Faulted : FileEnding::Failed;
}

// Builds one input row. `timings` lists its stages in the order decode, encode, io, metadata,
// filetime, backup, as the stage totals expected below bear out. `total` is given separately and
// need not be their sum: the timed-out row in the first test has 60000 ms and no stage times at
// all.
DiagnosticRow row(const std::string& path, const std::string& outcome, std::uint64_t before, std::uint64_t after,
                  std::uint64_t total, StageTimings timings = {}, std::optional<std::string> error = std::nullopt) {
    DiagnosticRow r;
    r.file_path = path_from_utf8(path);
    r.thread = "pixlane-worker-0";
    // Reads the error text, so it must come before the move into error_msg below; after the move
    // the text could be gone and a fault would turn into a plain failure.
    r.ending = ending_of(outcome, error);
    r.size_before = before;
    r.size_after = after;
    r.total_ms = total;
    r.timings = timings;
    r.error_msg = std::move(error);
    return r;
}

// The settings line for a SummaryInputs whose settings were left alone, up to the thread count,
// which the test appends together with the line end. Changing a default setting therefore breaks
// the tests that use this constant.
const std::string kDefaultSettingsText =
    "quality=High / output_format=Original / metadata=StripGpsAndCamera / file_time=FileTimeOptions { "
    "preserve_creation: true, preserve_modified: true, preserve_accessed: false } / make_backup=false / "
    "recursive=false / format_filter=FormatFilter { jpeg: true, png: true, gif: true, webp: true } / "
    "concurrency=Concurrency { cpu_percent: 80, threads: 0 } / max_file_size_mb=0 / per_file_timeout_sec=60 / ";

// Expected unchanged in every full-text test, whatever the batch. The empty last entry is the
// blank line before the timeout section.
const std::string kGuide = lines({
    "[判定の手引き]",
    "  - metadata% が大きい → EXIFライタ の書き込みI/O律速。Fix #007 H2 仮説裏付け",
    "  - io% が大きい       → ファイル書き込み律速。Defenderスキャンや同期I/O競合疑い (H3)",
    "  - decode/encode % が大きい → CPU律速。並列度設定が効いているか確認",
    "  - 並列効率 ≒ 1/threads が理想。1.0に近い終盤あれば直列化が起きてる",
    "",
});

// Carries its own line ends instead of going through lines(): the heading and two blank lines, the
// same spacing that closes the sections around it.
const std::string kNoPanic = "[Worker panic 検出] なし(健全)\n\n\n";
// The table is split into a top and a bottom because the three rows between them hold the numbers
// of the batch, which each test writes itself.
const std::string kHalvesTop = lines({
    "[前半/後半分割集計] (index順で半分に分割・終盤遅さの推移確認用)",
    "  ┌─────────┬───────┬─────────────┬─────────────┬─────────────┬─────────────┐",
    "  │ 区間    │ 件数  │ avg total_ms│ avg decode  │ avg encode  │ avg io      │",
    "  ├─────────┼───────┼─────────────┼─────────────┼─────────────┼─────────────┤",
});
const std::string kHalvesBottom = lines({
    "  └─────────┴───────┴─────────────┴─────────────┴─────────────┴─────────────┘",
    "  → 後半倍率が大きいステージ = 終盤に律速化した処理。PNG最適化なら encode 倍率↑、I/O競合なら io 倍率↑",
    "",
    "",
});
// The extension column under this header is 14 characters wide after an indent of two: "png" is
// followed by sp(11) and "webp" by sp(10). A file without an extension leaves the column blank,
// hence sp(16) with the indent.
const std::string kExtHeader = lines({
    "[形式別集計]",
    "  ext        件数    avg total_ms  avg encode_ms  before MB  after MB  err  skip",
});
// Here the extension column takes six characters after a gap of three: "png" is followed by sp(3),
// "webp" by sp(2), and a missing extension gives sp(9) in one piece.
const std::string kHeavyHeader = lines({
    "[重いファイル Top10 (total_ms降順)]",
    "  rank   total_ms   encode_ms   size MB   ext   path",
});

TEST(BuildSummary, MixedBatchWithTimeoutFaultDropAndLongErrors) {
    // 80 characters, 8 of them outside ASCII: the key must be cut by
    // characters, so both long messages below share it.
    const std::string long_prefix = "画像読込失敗: " + std::string(72, 'x');
    SummaryInputs in;
    in.threads_effective = 4;
    in.wall_ms = 5000;
    in.joined = 1;
    in.detached = 0;
    // d.webp, noext and f.gif make up the error count of 3. The timeout is counted apart from them
    // at the top, yet it is the one err in the png row of the format table. b.JPG is grouped with
    // e.jpg, so the case of an extension does not matter. Rows that failed keep their size before
    // and have 0 after, and both go into the size totals: 7867320 - 2621440 = 5245880, or 66.7%.
    in.rows = {
        row("/p/a.png", "ok", 2097152, 1048576, 4000, {100, 3500, 200, 50, 10, 40}),
        row("/p/b.JPG", "ok", 1048576, 524288, 1000, {200, 600, 100, 50, 0, 50}),
        row("/p/c.png", "timeout", 3145728, 0, 60000, {}, "TIMEOUT: encode took > 60s"),
        row("/p/d.webp", "error", 524288, 0, 0, {}, "PANIC: boom"),
        row("/p/e.jpg", "skipped_no_benefit", 1048576, 1048576, 500, {100, 300, 50, 0, 0, 0}),
        row("/p/noext", "error", 1000, 0, 20, {20, 0, 0, 0, 0, 0}, long_prefix + "AAA"),
        row("/p/f.gif", "error", 2000, 0, 30, {30, 0, 0, 0, 0, 0}, long_prefix + "BBB"),
    };
    // Four workers, fewer than two busy from 2 s to 13 s with one file done meanwhile.
    in.samples.push_back({1000, 4, 1});
    // The last sample of the dip is at 13 s, so its length is 13 - 2 = 11.0 s, although the
    // workers are seen back only at 14 s. The single zero at 7 s sets the low mark in "4→0". Files
    // done go from 2 to 3, one in 11 s and so under one a second.
    for (std::uint64_t t = 2; t <= 13; ++t) in.samples.push_back({t * 1000, t == 7 ? 0u : 1u, t < 10 ? 2u : 3u});
    // Ends the dip without being part of it: the report must give 3 files done at recovery, the
    // count at 13 s, and not the 7 of this sample.
    in.samples.push_back({14000, 4, 7});

    // The row totals add up to 65550 ms, so the efficiency is 5000 / 65550 = 0.08 and the average
    // 65550 / 7 = 9364 with the fraction dropped. Stage percentages are shares of all stage time,
    // not of that total: the stages sum to 5400 ms and decode is 450 / 5400 = 8.3%. Seven rows
    // split into 3 and 4. The averages of the halves lose their fraction before the ratio is
    // taken: decode is 150 / 4 = 37 against 300 / 3 = 100, which gives 0.37x.
    const std::string expected =
        lines({
            "Pixlane 診断サマリ",
            "================================",
            kDefaultSettingsText + "threads_effective=4",
            "",
            "[件数]",
            "  総処理ファイル数: 7",
            "  成功:             2",
            "  サイズ増加スキップ: 1",
            "  エラー:           3",
            "  タイムアウト:     1",
            "  キャンセル:       0",
            "",
            "[時間]",
            "  バッチ実時間(壁時計):  5000 ms",
            "  ファイル合計時間(並列累計): 65550 ms",
            "  並列効率(壁時計 / 累計): 0.08  (低いほどCPU有効活用 / 1.0=シングルスレッド相当)",
            "  1ファイル平均:      9364 ms",
            "  最大:               60000 ms",
            "  最小:               0 ms",
            "",
            "[ステージ別合計時間 (並列累計・%は合計時間に対する比率)]",
            "  decode  : " + sp(7) + "450 ms (" + sp(2) + "8.3%)",
            "  encode  : " + sp(6) + "4400 ms (" + sp(1) + "81.5%)",
            "  io      : " + sp(7) + "350 ms (" + sp(2) + "6.5%)",
            "  metadata: " + sp(7) + "100 ms (" + sp(2) + "1.9%)",
            "  filetime: " + sp(8) + "10 ms (" + sp(2) + "0.2%)",
            "  backup  : " + sp(8) + "90 ms (" + sp(2) + "1.7%)",
            "",
            "[サイズ]",
            "  処理前合計: 7867320 byte",
            "  処理後合計: 2621440 byte",
            "  削減:       5245880 byte (66.7%)",
            "",
        }) +
        kGuide +
        lines({
            "[Timeout 検出] (上限=60s) ⚠ 1 件が単一処理 60秒超でスキップ",
            "  → エラー集計で 'TIMEOUT:' プレフィックス付きメッセージを確認",
            "  → バッチ末尾30秒待機: 1 件 join成功 / 0 件は裏で稼働中のまま detach",
            "  → 該当ファイルは「重いファイルTop10」セクションで形式・パスを特定可能",
            "",
            "",
            "[Worker panic 検出] ⚠ 1 件のpanic を 障害捕捉 で捕捉",
            "  → エラー集計で 'PANIC:' プレフィックス付きメッセージを確認",
            "  → これが「ガクッとコア消失」の真因 (Fix #012 によりworkerは死なずに継続)",
            "",
            "",
            "[Worker drop 検出] (ピーク並列度=4・active<半数 かつ処理停滞<1件/秒 が10秒以上続いた区間)",
            "  #1: t=2.0sec で active 4→0 に低下 / 持続 11.0sec / drop時 2件完了 → 復帰時 3件",
            "",
            "",
        }) +
        kExtHeader +
        lines({
            "  png" + sp(11) + "2" + sp(9) + "32000" + sp(10) + "1750" + sp(8) + "5.00" + sp(6) + "1.00" + sp(4) + "1" +
                sp(5) + "0",
            "  jpg" + sp(11) + "2" + sp(11) + "750" + sp(11) + "450" + sp(8) + "2.00" + sp(6) + "1.50" + sp(4) + "0" +
                sp(5) + "1",
            "  webp" + sp(10) + "1" + sp(13) + "0" + sp(13) + "0" + sp(8) + "0.50" + sp(6) + "0.00" + sp(4) + "1" +
                sp(5) + "0",
            sp(16) + "1" + sp(12) + "20" + sp(13) + "0" + sp(8) + "0.00" + sp(6) + "0.00" + sp(4) + "1" + sp(5) + "0",
            "  gif" + sp(11) + "1" + sp(12) + "30" + sp(13) + "0" + sp(8) + "0.00" + sp(6) + "0.00" + sp(4) + "1" +
                sp(5) + "0",
            "",
            "",
        }) +
        kHalvesTop +
        lines({
            "  │ 前半半分│ " + sp(4) + "3 │ " + sp(6) + "21666 │ " + sp(8) + "100 │ " + sp(7) + "1366 │ " + sp(8) +
                "100 │",
            "  │ 後半半分│ " + sp(4) + "4 │ " + sp(8) + "137 │ " + sp(9) + "37 │ " + sp(9) + "75 │ " + sp(9) + "12 │",
            "  │ 倍率    │       │ " + sp(6) + "0.01x │ " + sp(6) + "0.37x │ " + sp(6) + "0.05x │ " + sp(6) + "0.12x │",
        }) +
        kHalvesBottom + kHeavyHeader +
        lines({
            "    1. " + sp(5) + "60000" + sp(11) + "0" + sp(5) + "3.00" + sp(3) + "png" + sp(3) + "/p/c.png",
            "    2. " + sp(6) + "4000" + sp(8) + "3500" + sp(5) + "2.00" + sp(3) + "png" + sp(3) + "/p/a.png",
            "    3. " + sp(6) + "1000" + sp(9) + "600" + sp(5) + "1.00" + sp(3) + "jpg" + sp(3) + "/p/b.JPG",
            "    4. " + sp(7) + "500" + sp(9) + "300" + sp(5) + "1.00" + sp(3) + "jpg" + sp(3) + "/p/e.jpg",
            "    5. " + sp(8) + "30" + sp(11) + "0" + sp(5) + "0.00" + sp(3) + "gif" + sp(3) + "/p/f.gif",
            "    6. " + sp(8) + "20" + sp(11) + "0" + sp(5) + "0.00" + sp(9) + "/p/noext",
            "    7. " + sp(9) + "0" + sp(11) + "0" + sp(5) + "0.50" + sp(3) + "webp" + sp(2) + "/p/d.webp",
            "",
            "",
            "[エラー集計 (出現回数降順・上位10件)]",
            "  ×   2: " + long_prefix,
            "  ×   1: TIMEOUT: encode took > 60s",
            "  ×   1: PANIC: boom",
        });
    // In the error list the shared key counts 2 and leads; the timeout and the fault tie at 1 and
    // stay in row order.
    expect_same_text(build_summary(in), expected);
}

// The measured times are all zero, so efficiency (12 / 0), stage shares and half ratios (0 / 0)
// have no proper value and must still print as zeros, not as inf or nan. Four files are already
// enough for the table of halves.
TEST(BuildSummary, AllCancelledPrintsZeroHalvesAndListOrder) {
    SummaryInputs in;
    // Each setting printed is moved off its default at least in part, so the line cannot match by
    // printing defaults. The timeout of 0 also switches the timeout section to its OFF text.
    in.settings.quality = Quality::custom(75);
    in.settings.output_format = OutputFormat::Webp;
    in.settings.metadata = MetadataMode::StripAll;
    in.settings.file_time = FileTimeOptions{false, true, true};
    in.settings.make_backup = true;
    in.settings.recursive = true;
    in.settings.format_filter.gif = false;
    in.settings.concurrency = Concurrency{50, 2};
    in.settings.max_file_size_mb = 20;
    in.settings.per_file_timeout_sec = 0;
    in.threads_effective = 1;
    in.wall_ms = 12;
    for (std::uint64_t i = 1; i <= 4; ++i) {
        // Gives 400, 300, 200 and 100 bytes, 1000 in all, used as both sizes so that the reduction
        // is 0. The value is unsigned, so i must not go past 5.
        const std::uint64_t size = 500 - i * 100;
        in.rows.push_back(row("/c/" + std::to_string(i) + ".png", "cancelled", size, size, 0));
    }
    // One worker: no drop detection even though nothing was active.
    for (std::uint64_t t = 1; t <= 15; ++t) in.samples.push_back({t * 1000, 0, 0});

    // Zero in the usual widths: ten characters for the time, five for the percentage.
    const std::string zero_stage = sp(9) + "0 ms (" + sp(2) + "0.0%)";
    std::string expected =
        lines({
            "Pixlane 診断サマリ",
            "================================",
            "quality=Custom(75) / output_format=Webp / metadata=StripAll / file_time=FileTimeOptions { "
            "preserve_creation: false, preserve_modified: true, preserve_accessed: true } / make_backup=true / "
            "recursive=true / format_filter=FormatFilter { jpeg: true, png: true, gif: false, webp: true } / "
            "concurrency=Concurrency { cpu_percent: 50, threads: 2 } / max_file_size_mb=20 / "
            "per_file_timeout_sec=0 / threads_effective=1",
            "",
            "[件数]",
            "  総処理ファイル数: 4",
            "  成功:             0",
            "  サイズ増加スキップ: 0",
            "  エラー:           0",
            "  タイムアウト:     0",
            "  キャンセル:       4",
            "",
            "[時間]",
            "  バッチ実時間(壁時計):  12 ms",
            "  ファイル合計時間(並列累計): 0 ms",
            "  並列効率(壁時計 / 累計): 0.00  (低いほどCPU有効活用 / 1.0=シングルスレッド相当)",
            "  1ファイル平均:      0 ms",
            "  最大:               0 ms",
            "  最小:               0 ms",
            "",
            "[ステージ別合計時間 (並列累計・%は合計時間に対する比率)]",
            "  decode  : " + zero_stage,
            "  encode  : " + zero_stage,
            "  io      : " + zero_stage,
            "  metadata: " + zero_stage,
            "  filetime: " + zero_stage,
            "  backup  : " + zero_stage,
            "",
            "[サイズ]",
            "  処理前合計: 1000 byte",
            "  処理後合計: 1000 byte",
            "  削減:       0 byte (0.0%)",
            "",
        }) +
        kGuide +
        lines({
            "[Timeout 検出] 設定OFF(per_file_timeout_sec=0)",
            "",
            "",
        }) +
        kNoPanic +
        lines({
            "[Worker drop 検出] (ピーク並列度=1) なし or 検出未実施",
            "",
            "",
        }) +
        kExtHeader +
        lines({
            "  png" + sp(11) + "4" + sp(13) + "0" + sp(13) + "0" + sp(8) + "0.00" + sp(6) + "0.00" + sp(4) + "0" +
                sp(5) + "0",
            "",
            "",
        }) +
        kHalvesTop +
        lines({
            "  │ 前半半分│ " + sp(4) + "2 │ " + sp(10) + "0 │ " + sp(10) + "0 │ " + sp(10) + "0 │ " + sp(10) + "0 │",
            "  │ 後半半分│ " + sp(4) + "2 │ " + sp(10) + "0 │ " + sp(10) + "0 │ " + sp(10) + "0 │ " + sp(10) + "0 │",
            "  │ 倍率    │       │ " + sp(6) + "0.00x │ " + sp(6) + "0.00x │ " + sp(6) + "0.00x │ " + sp(6) + "0.00x │",
        }) +
        kHalvesBottom + kHeavyHeader;
    // All four tie at 0 ms and must come out in the order they were added.
    for (int i = 1; i <= 4; ++i) {
        expected += "    " + std::to_string(i) + ". " + sp(9) + "0" + sp(11) + "0" + sp(5) + "0.00" + sp(3) + "png" +
                    sp(3) + "/c/" + std::to_string(i) + ".png\n";
    }
    // These rows carry no error text, so the last section shrinks to its one-line form.
    expected += lines({"", "", "[エラー集計] エラーなし"});
    expect_same_text(build_summary(in), expected);
}

// ジェイペグ is 5 characters but 15 bytes in UTF-8. Counted in characters it needs sp(9) to fill the
// format table's 14 and one space to fill the heavy list's 6; padding by bytes would leave no room
// for either. Three files are too few for halves, so that section is a short note.
TEST(BuildSummary, ThreeFilesSkipHalvesAndAlignByCharacters) {
    SummaryInputs in;
    in.threads_effective = 8;
    // More wall time than summed file time must give a ratio above 1 and not be capped: 1300 /
    // 1246 = 1.04.
    in.wall_ms = 1300;
    // The second file is faster than the third, so the heavy list (1234, 7, 5 ms) differs from row
    // order. The gif average is 1241 / 2 = 620 with the fraction dropped, while sizes are rounded:
    // 1024 bytes show as 0.00 MB, and 2097152 / 4195328 shows as 50.0%.
    in.rows = {
        row("/x/big.gif", "ok", 3145728, 2097152, 1234, {234, 1000, 0, 0, 0, 0}),
        row("/x/写真.ジェイペグ", "error", 1048576, 0, 5, {5, 0, 0, 0, 0, 0}, "画像読込失敗: /x/写真.ジェイペグ"),
        row("/x/small.gif", "skipped_no_benefit", 1024, 1024, 7, {3, 4, 0, 0, 0, 0}),
    };
    const std::string zero_stage = sp(9) + "0 ms (" + sp(2) + "0.0%)";
    const std::string expected =
        lines({
            "Pixlane 診断サマリ",
            "================================",
            kDefaultSettingsText + "threads_effective=8",
            "",
            "[件数]",
            "  総処理ファイル数: 3",
            "  成功:             1",
            "  サイズ増加スキップ: 1",
            "  エラー:           1",
            "  タイムアウト:     0",
            "  キャンセル:       0",
            "",
            "[時間]",
            "  バッチ実時間(壁時計):  1300 ms",
            "  ファイル合計時間(並列累計): 1246 ms",
            "  並列効率(壁時計 / 累計): 1.04  (低いほどCPU有効活用 / 1.0=シングルスレッド相当)",
            "  1ファイル平均:      415 ms",
            "  最大:               1234 ms",
            "  最小:               5 ms",
            "",
            "[ステージ別合計時間 (並列累計・%は合計時間に対する比率)]",
            "  decode  : " + sp(7) + "242 ms (" + sp(1) + "19.4%)",
            "  encode  : " + sp(6) + "1004 ms (" + sp(1) + "80.6%)",
            "  io      : " + zero_stage,
            "  metadata: " + zero_stage,
            "  filetime: " + zero_stage,
            "  backup  : " + zero_stage,
            "",
            "[サイズ]",
            "  処理前合計: 4195328 byte",
            "  処理後合計: 2098176 byte",
            "  削減:       2097152 byte (50.0%)",
            "",
        }) +
        kGuide +
        lines({
            "[Timeout 検出] (上限=60s) なし(健全)",
            "",
            "",
        }) +
        kNoPanic +
        lines({
            "[Worker drop 検出] (ピーク並列度=8) なし or 検出未実施",
            "",
            "",
        }) +
        kExtHeader +
        lines({
            "  gif" + sp(11) + "2" + sp(11) + "620" + sp(11) + "502" + sp(8) + "3.00" + sp(6) + "2.00" + sp(4) + "0" +
                sp(5) + "1",
            "  ジェイペグ" + sp(9) + "1" + sp(13) + "5" + sp(13) + "0" + sp(8) + "1.00" + sp(6) + "0.00" + sp(4) + "1" +
                sp(5) + "0",
            "",
            "",
            "[前半/後半分割集計]",
            "  ファイル数が少ないためスキップ",
            "",
            "",
        }) +
        kHeavyHeader +
        lines({
            "    1. " + sp(6) + "1234" + sp(8) + "1000" + sp(5) + "3.00" + sp(3) + "gif" + sp(3) + "/x/big.gif",
            "    2. " + sp(9) + "7" + sp(11) + "4" + sp(5) + "0.00" + sp(3) + "gif" + sp(3) + "/x/small.gif",
            "    3. " + sp(9) + "5" + sp(11) + "0" + sp(5) + "1.00" + sp(3) + "ジェイペグ /x/写真.ジェイペグ",
            "",
            "",
            "[エラー集計 (出現回数降順・上位10件)]",
            "  ×   1: 画像読込失敗: /x/写真.ジェイペグ",
        });
    expect_same_text(build_summary(in), expected);
}

TEST(BuildSummary, HeavyListKeepsTheTopTenOfALongBatch) {
    // 100 files: the slowest is in the middle, the others tie at 0 ms, so
    // the list must keep list order for ties across its repeated cuts.
    SummaryInputs in;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "/h/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
        in.rows.push_back(row(name, "cancelled", 0, 0, i == 70 ? 9 : 0));
    }
    const SummaryStats stats = accumulate_stats(in.rows);
    // The list handed on by accumulate_stats must stay below the limit, so a cut has to happen no
    // later than when the limit is reached.
    EXPECT_LT(stats.heavy.size(), kHeavyListLimit);
    const std::string text = build_summary(in);
    const auto heavy_at = text.find("[重いファイル");
    // Stops here if the heading is missing, because substr would throw on npos.
    ASSERT_NE(heavy_at, std::string::npos);
    std::vector<std::string> paths;
    for (const std::string& l : split_lines(text.substr(heavy_at))) {
        // The length is tested first, since size() - 4 would wrap around on a shorter line. The
        // path is whatever follows the last space, which works because these paths contain none.
        if (l.size() > 4 && l.substr(l.size() - 4) == ".png") paths.push_back(l.substr(l.rfind(' ') + 1));
    }
    // The 9 ms file leads although 70 rows came before it; the nine places left go to the first
    // nine added, 00 to 08.
    EXPECT_EQ(paths, (std::vector<std::string>{"/h/70.png", "/h/00.png", "/h/01.png", "/h/02.png", "/h/03.png",
                                               "/h/04.png", "/h/05.png", "/h/06.png", "/h/07.png", "/h/08.png"}));
}

TEST(DetectWorkerDrops, FindsOnlyLongStalledDips) {
    // Samples at 1..last s: `first` active at 1 s, `low` active from 2 s on,
    // back to `threads` after `low_until` s; files done grow by `progress` over the dip.
    struct Case {
        const char* name;
        std::uint64_t threads;
        std::uint64_t first;
        std::uint64_t low;
        std::uint64_t low_until;
        std::uint64_t last;
        std::uint64_t progress;
        // An event lists start, end and length in ms, active workers before the dip, the lowest
        // count in it, and files done at its start and end.
        std::vector<DropEvent> expected;
    };
    // Length: 2 s to 12 s counts, 2 s to 11 s does not. Activity must be under half without
    // rounding: of seven threads 3 is low (6 < 7) and 4 is not (8 > 7). Progress: 10 files in 10 s
    // is too much, 9 is not. Where `last` equals `low_until` the samples stop inside the dip, so a
    // run still open at the end must be reported too. The last case has no sample before its dip,
    // so the thread count, 4, is given as the level before.
    const std::vector<Case> cases = {
        {"eight threads, 3 active for 10 s", 8, 8, 3, 12, 12, 0, {{2000, 12000, 10000, 8, 3, 5, 5}}},
        {"dip of 9 s is too short", 8, 8, 3, 11, 12, 0, {}},
        {"seven threads: 3 is low", 7, 7, 3, 12, 12, 0, {{2000, 12000, 10000, 7, 3, 5, 5}}},
        {"seven threads: 4 is not low", 7, 7, 4, 12, 12, 0, {}},
        {"one thread is never checked", 1, 1, 0, 12, 12, 0, {}},
        {"one file a second is progress", 8, 8, 3, 12, 12, 10, {}},
        {"just under one file a second", 8, 8, 3, 12, 12, 9, {{2000, 12000, 10000, 8, 3, 5, 14}}},
        {"run from the first sample starts from threads", 4, 1, 1, 12, 13, 0, {{1000, 12000, 11000, 4, 1, 5, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<ActivitySample> samples;
        for (std::uint64_t t = 1; t <= c.last; ++t) {
            const std::uint64_t active = t == 1 ? c.first : t <= c.low_until ? c.low : c.threads;
            // Progress spreads over the dip: done reaches 5 + progress at its last sample.
            const std::uint64_t done = t <= 2 ? 5 : 5 + std::min(c.progress, (t - 2) * c.progress / (c.low_until - 2));
            samples.push_back({t * 1000, active, done});
        }
        EXPECT_EQ(detect_worker_drops(samples, c.threads), c.expected) << c.name;
    }
    EXPECT_TRUE(detect_worker_drops({}, 8).empty());
}

}  // namespace
}  // namespace pixlane
