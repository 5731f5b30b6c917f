/*
 * Builds the whole diagnostic summary of a batch as one string. build_summary() has
 * accumulate_stats() condense the rows once, then passes the result to the section functions,
 * which append to a shared Report in a fixed order. Sections that sort or shorten a list do so on
 * their own copy, so the statistics stay unchanged for the sections that follow. The drop section
 * is the exception in its source: it works from the activity samples, not from the row statistics.
 */
#include "diagnostics/summary_report.h"

#include <algorithm>
#include <array>

#include "diagnostics/summary_stats.h"
#include "diagnostics/text_columns.h"
#include "diagnostics/worker_drops.h"

namespace pixlane {
namespace {

constexpr double kBytesPerMb = 1048576.0;
// The headings spell out "Top10" and "上位10件" as plain text, so a change to either limit needs its
// wording changed too.
constexpr std::size_t kTopHeavy = 10;
constexpr std::size_t kTopErrors = 10;

const char* flag(bool b) { return b ? "true" : "false"; }

std::string num(std::uint64_t n) { return std::to_string(n); }

// A zero denominator gives 0.0, so a batch without recorded time or bytes prints 0 shares and not
// "nan" or "inf".
double ratio(std::uint64_t numerator, std::uint64_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMb; }

class Report {
public:
    void line(const std::string& text) {
        text_ += text;
        text_ += '\n';
    }
    // Sections are separated by two empty lines.
    void section_gap() { text_ += "\n\n"; }
    // Moves the text out, so it belongs at the very end; the Report should not be used for more
    // lines afterwards.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

void counts_and_times(Report& r, const SummaryStats& s, std::uint64_t wall_ms) {
    r.line("[件数]");
    r.line("  総処理ファイル数: " + num(s.count));
    r.line("  成功:             " + num(s.ok));
    r.line("  サイズ増加スキップ: " + num(s.skipped));
    r.line("  エラー:           " + num(s.error));
    r.line("  タイムアウト:     " + num(s.timeout));
    r.line("  キャンセル:       " + num(s.cancelled));
    r.line("");
    r.line("[時間]");
    r.line("  バッチ実時間(壁時計):  " + num(wall_ms) + " ms");
    r.line("  ファイル合計時間(並列累計): " + num(s.total_sum) + " ms");
    // Wall time over summed file time: 2000 ms for 8000 ms of work prints 0.25, the ideal for four
    // workers, while 1.00 means no gain from running in parallel.
    r.line("  並列効率(壁時計 / 累計): " + fixed(ratio(wall_ms, s.total_sum), 2) +
           "  (低いほどCPU有効活用 / 1.0=シングルスレッド相当)");
    // Integer average, rounded down: 1000 ms over 3 files prints 333. The count is checked first
    // because an empty batch would divide by zero.
    r.line("  1ファイル平均:      " + num(s.count == 0 ? 0 : s.total_sum / s.count) + " ms");
    r.line("  最大:               " + num(s.max_total) + " ms");
    r.line("  最小:               " + num(s.min_total) + " ms");
    r.line("");
}

// The percentages are shares of the six stages added together, not of the files' total time, so
// time spent outside these stages does not appear. Sums of 300 decode, 600 encode and 100 io give
// 30.0%, 60.0% and 10.0%. The names are padded to eight characters to keep the colons in line.
void stages(Report& r, const StageTimings& sums) {
    const std::array<std::pair<const char*, std::uint64_t>, 6> stage_rows = {{
        {"decode  ", sums.decode_ms},
        {"encode  ", sums.encode_ms},
        {"io      ", sums.io_ms},
        {"metadata", sums.metadata_ms},
        {"filetime", sums.filetime_ms},
        {"backup  ", sums.backup_ms},
    }};
    std::uint64_t all = 0;
    for (const auto& [name, ms] : stage_rows) all += ms;
    r.line("[ステージ別合計時間 (並列累計・%は合計時間に対する比率)]");
    for (const auto& [name, ms] : stage_rows) {
        r.line(std::string("  ") + name + ": " + align_right(ms, 10) + " ms (" +
               align_right(fixed(ratio(ms, all) * 100.0, 1), 5) + "%)");
    }
    r.line("");
}

void sizes_and_guide(Report& r, const SummaryStats& s) {
    // A batch that grew reports a reduction of 0, since the unsigned subtraction would wrap: 1000
    // to 1200 bytes prints 0 byte (0.0%). The growth can still be read from the two totals above
    // it.
    const std::uint64_t reduction = s.bytes_after > s.bytes_before ? 0 : s.bytes_before - s.bytes_after;
    r.line("[サイズ]");
    r.line("  処理前合計: " + num(s.bytes_before) + " byte");
    r.line("  処理後合計: " + num(s.bytes_after) + " byte");
    r.line("  削減:       " + num(reduction) + " byte (" + fixed(ratio(reduction, s.bytes_before) * 100.0, 1) + "%)");
    r.line("");
    r.line("[判定の手引き]");
    r.line("  - metadata% が大きい → EXIFライタ の書き込みI/O律速。Fix #007 H2 仮説裏付け");
    r.line("  - io% が大きい       → ファイル書き込み律速。Defenderスキャンや同期I/O競合疑い (H3)");
    r.line("  - decode/encode % が大きい → CPU律速。並列度設定が効いているか確認");
    r.line("  - 並列効率 ≒ 1/threads が理想。1.0に近い終盤あれば直列化が起きてる");
    r.line("");
}

// A limit of 0 means the timeout is off, and it is tested first, so a timeout count is not looked
// at in that case. The joined and detached numbers come from the caller, not from the rows.
void timeout_section(Report& r, const SummaryStats& s, const SummaryInputs& in) {
    const std::uint64_t limit = in.settings.per_file_timeout_sec;
    if (limit == 0) {
        r.line("[Timeout 検出] 設定OFF(per_file_timeout_sec=0)");
    } else if (s.timeout == 0) {
        r.line("[Timeout 検出] (上限=" + num(limit) + "s) なし(健全)");
    } else {
        r.line("[Timeout 検出] (上限=" + num(limit) + "s) ⚠ " + num(s.timeout) + " 件が単一処理 " + num(limit) +
               "秒超でスキップ");
        r.line("  → エラー集計で 'TIMEOUT:' プレフィックス付きメッセージを確認");
        r.line("  → バッチ末尾30秒待機: " + num(in.joined) + " 件 join成功 / " + num(in.detached) +
               " 件は裏で稼働中のまま detach");
        r.line("  → 該当ファイルは「重いファイルTop10」セクションで形式・パスを特定可能");
    }
}

void fault_section(Report& r, const SummaryStats& s) {
    if (s.faults == 0) {
        r.line("[Worker panic 検出] なし(健全)");
        return;
    }
    r.line("[Worker panic 検出] ⚠ " + num(s.faults) + " 件のpanic を 障害捕捉 で捕捉");
    r.line("  → エラー集計で 'PANIC:' プレフィックス付きメッセージを確認");
    r.line("  → これが「ガクッとコア消失」の真因 (Fix #012 によりworkerは死なずに継続)");
}

// An empty result can mean that no drop was found or that there were no samples to search, which
// is why the message allows for both. The limits named in the other heading are plain text here;
// if the rules of detect_worker_drops() change, the wording has to follow.
void drop_section(Report& r, const SummaryInputs& in) {
    const std::vector<DropEvent> drops = detect_worker_drops(in.samples, in.threads_effective);
    const std::string peak = num(in.threads_effective);
    if (drops.empty()) {
        r.line("[Worker drop 検出] (ピーク並列度=" + peak + ") なし or 検出未実施");
        return;
    }
    r.line("[Worker drop 検出] (ピーク並列度=" + peak + "・active<半数 かつ処理停滞<1件/秒 が10秒以上続いた区間)");
    for (std::size_t i = 0; i < drops.size(); ++i) {
        const DropEvent& d = drops[i];
        // Times are held in milliseconds and shown in seconds with one decimal: 12500 prints as
        // 12.5.
        r.line("  #" + num(i + 1) + ": t=" + fixed(static_cast<double>(d.start_ms) / 1000.0, 1) + "sec で active " +
               num(d.active_before) + "→" + num(d.lowest_active) + " に低下 / 持続 " +
               fixed(static_cast<double>(d.duration_ms) / 1000.0, 1) + "sec / drop時 " + num(d.done_at_start) +
               "件完了 → 復帰時 " + num(d.done_at_end) + "件");
    }
}

void extension_section(Report& r, const SummaryStats& s) {
    // Equal counts keep their order of first appearance, so reports of the
    // same batch read the same.
    std::vector<ExtensionStats> table = s.extensions;
    std::stable_sort(table.begin(), table.end(),
                     [](const ExtensionStats& a, const ExtensionStats& b) { return a.count > b.count; });
    r.line("[形式別集計]");
    r.line("  ext        件数    avg total_ms  avg encode_ms  before MB  after MB  err  skip");
    for (const ExtensionStats& e : table) {
        // The averages divide by e.count without a check, so an entry must stand for at least one
        // file. They round down, and the column widths follow the heading line above.
        r.line("  " + align_left(e.ext, 8) + "  " + align_right(e.count, 5) + "    " +
               align_right(e.total_ms / e.count, 10) + "    " + align_right(e.encode_ms / e.count, 10) + "     " +
               align_right(fixed(megabytes(e.size_before), 2), 7) + "   " +
               align_right(fixed(megabytes(e.size_after), 2), 7) + "  " + align_right(e.err, 3) + "   " +
               align_right(e.skip, 3));
    }
}

struct HalfAverages {
    std::uint64_t size = 0;
    std::array<std::uint64_t, 4> avg{};  // total, decode, encode, io
};

// Averages the rows in [from, to), each rounded down. The range must not be empty because its size
// is the divisor; halves_section() ensures this by requiring four rows, which leaves at least two
// in each half.
HalfAverages half_averages(const std::vector<RowTimes>& rows, std::size_t from, std::size_t to) {
    HalfAverages h;
    h.size = to - from;
    std::array<std::uint64_t, 4> sums{};
    for (std::size_t i = from; i < to; ++i) {
        sums[0] += rows[i].total_ms;
        sums[1] += rows[i].decode_ms;
        sums[2] += rows[i].encode_ms;
        sums[3] += rows[i].io_ms;
    }
    for (std::size_t k = 0; k < sums.size(); ++k) h.avg[k] = sums[k] / h.size;
    return h;
}

// Compares the first and second half of the batch to show whether a stage got slower. The split
// follows the order of row_times, which is not sorted here, so the rows have to arrive in index
// order for the heading to hold. With an odd count the second half gets the extra row: 7 rows
// split into 3 and 4.
void halves_section(Report& r, const SummaryStats& s) {
    const std::size_t n = s.row_times.size();
    if (n < 4) {
        r.line("[前半/後半分割集計]");
        r.line("  ファイル数が少ないためスキップ");
        return;
    }
    const HalfAverages first = half_averages(s.row_times, 0, n / 2);
    const HalfAverages second = half_averages(s.row_times, n / 2, n);
    // Each average takes 11 places plus a space on both sides, which fills the 13-place cells of
    // the frame. The order of h.avg must match the column titles.
    const auto half_row = [](const char* label, const HalfAverages& h) {
        std::string text = std::string("  │ ") + label + "│ " + align_right(h.size, 5) + " │";
        for (std::uint64_t avg : h.avg) text += " " + align_right(avg, 11) + " │";
        return text;
    };
    std::string ratios = "  │ 倍率    │       │";
    // Second half over first: averages of 40 and 100 ms print 2.50x. A first-half average that
    // rounded down to 0 prints 0.00x, which then says nothing about a speed-up. Ten places and the
    // "x" fill the same 11 as above.
    for (std::size_t k = 0; k < first.avg.size(); ++k) {
        ratios += " " + align_right(fixed(ratio(second.avg[k], first.avg[k]), 2), 10) + "x │";
    }
    r.line("[前半/後半分割集計] (index順で半分に分割・終盤遅さの推移確認用)");
    r.line("  ┌─────────┬───────┬─────────────┬─────────────┬─────────────┬─────────────┐");
    r.line("  │ 区間    │ 件数  │ avg total_ms│ avg decode  │ avg encode  │ avg io      │");
    r.line("  ├─────────┼───────┼─────────────┼─────────────┼─────────────┼─────────────┤");
    r.line(half_row("前半半分", first));
    r.line(half_row("後半半分", second));
    r.line(ratios);
    r.line("  └─────────┴───────┴─────────────┴─────────────┴─────────────┴─────────────┘");
    r.line("  → 後半倍率が大きいステージ = 終盤に律速化した処理。PNG最適化なら encode 倍率↑、I/O競合なら io 倍率↑");
}

void heavy_section(Report& r, const SummaryStats& s) {
    std::vector<HeavyFile> heavy = s.heavy;
    // Sorting comes before the cut, otherwise the ten kept would not be the heaviest. With fewer
    // than ten files the table is just shorter.
    sort_heaviest_first(heavy);
    if (heavy.size() > kTopHeavy) heavy.resize(kTopHeavy);
    r.line("[重いファイル Top10 (total_ms降順)]");
    r.line("  rank   total_ms   encode_ms   size MB   ext   path");
    for (std::size_t i = 0; i < heavy.size(); ++i) {
        const HeavyFile& h = heavy[i];
        r.line("  " + align_right(i + 1, 3) + ". " + align_right(h.total_ms, 10) + "  " + align_right(h.encode_ms, 10) +
               "  " + align_right(fixed(megabytes(h.size_before), 2), 7) + "   " + align_left(h.ext, 5) + " " + h.path);
    }
}

void error_section(Report& r, const SummaryStats& s) {
    if (s.errors.empty()) {
        r.line("[エラー集計] エラーなし");
        return;
    }
    std::vector<ErrorCount> errors = s.errors;
    // The stable sort leaves messages with equal counts in the order they had, which also settles
    // which of them survive the cut to ten.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const ErrorCount& a, const ErrorCount& b) { return a.count > b.count; });
    if (errors.size() > kTopErrors) errors.resize(kTopErrors);
    r.line("[エラー集計 (出現回数降順・上位10件)]");
    for (const ErrorCount& e : errors) r.line("  ×" + align_right(e.count, 4) + ": " + e.key);
}

}  // namespace

// Puts the settings on one line as key=value pairs. threads_effective is passed separately because
// it is not a field of the settings; it stands beside the configured concurrency so the two can be
// compared.
std::string settings_line(const BatchSettings& s, std::uint64_t threads_effective) {
    return "quality=" + to_text(s.quality) + " / output_format=" + to_text(s.output_format) +
           " / metadata=" + to_text(s.metadata) + " / file_time=" + to_text(s.file_time) +
           " / make_backup=" + flag(s.make_backup) + " / recursive=" + flag(s.recursive) +
           " / format_filter=" + to_text(s.format_filter) + " / concurrency=" + to_text(s.concurrency) +
           " / max_file_size_mb=" + num(s.max_file_size_mb) + " / per_file_timeout_sec=" + num(s.per_file_timeout_sec) +
           " / threads_effective=" + num(threads_effective);
}

std::string build_summary(const SummaryInputs& in) {
    const SummaryStats s = accumulate_stats(in.rows);
    Report r;
    r.line("Pixlane 診断サマリ");
    r.line(std::string(32, '='));
    r.line(settings_line(in.settings, in.threads_effective));
    r.line("");
    // The next three sections end with an empty line of their own; from the timeout section on,
    // section_gap() does the spacing.
    counts_and_times(r, s, in.wall_ms);
    stages(r, s.stage_sums);
    sizes_and_guide(r, s);
    timeout_section(r, s, in);
    r.section_gap();
    fault_section(r, s);
    r.section_gap();
    drop_section(r, in);
    r.section_gap();
    extension_section(r, s);
    r.section_gap();
    halves_section(r, s);
    r.section_gap();
    heavy_section(r, s);
    r.section_gap();
    error_section(r, s);
    return r.take();
}

}  // namespace pixlane
