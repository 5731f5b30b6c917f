#include "console/console_sink.h"

#include <cstdio>
#include <string_view>

#include "platform/platform.h"
#include "util/text.h"

namespace pixlane {
namespace {

// 10 MiB, that is 10 * 1'048'576. A file of exactly this size counts as large, because the test
// below is a strict "<".
constexpr std::uint64_t kLargeFileBytes = 10'485'760;

// The unsigned subtraction wraps when the file shrank, and the cast turns it back into a negative
// number: 1000 to 400 gives "-600". "%+lld" also puts a sign on growth, and equal sizes give "+0".
std::string signed_delta(std::uint64_t before, std::uint64_t after) {
    const auto delta = static_cast<long long>(after - before);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+lld", delta);
    return buf;
}

// Share of the original size that was saved: 2000 to 500 gives "75.0". The difference is made
// signed before it becomes a double, so growth from 1000 to 1500 gives "-50.0" and not a huge
// number. A zero original gives "0.0" without dividing.
std::string reduction_percent(std::uint64_t before, std::uint64_t after) {
    double percent = 0.0;
    if (before != 0) {
        const auto saved = static_cast<std::int64_t>(before - after);
        percent = static_cast<double>(saved) * 100.0 / static_cast<double>(before);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", percent);
    return buf;
}

// A name or message as the console shows it: a control character inside it
// must not end the line, forge another or drive the terminal.
std::string shown(const std::filesystem::path& path) { return escape_controls(path_display(path)); }

struct LineFor {
    // Only the end of collection shows, with what it found.
    std::string operator()(const CollectingEvent& e) const {
        if (!e.collected) return {};
        std::string out;
        if (e.too_long_paths > 0) {
            out += "[Pixlane] パスが長すぎて除外: " + std::to_string(e.too_long_paths) + " 件\n";
        }
        if (*e.collected == 0) return out + "[Pixlane] 処理対象ファイルなし\n";
        return out + "[Pixlane] 処理対象 " + std::to_string(*e.collected) + " ファイル\n";
    }

    std::string operator()(const StartedEvent& e) const {
        std::string out;
        // This puts a second line in front of the start line; emit() later separates the two.
        if (e.skipped_large > 0) {
            out += "[Pixlane] サイズ超過で除外: " + std::to_string(e.skipped_large) + " ファイル\n";
        }
        out += "[Pixlane] 開始: " + std::to_string(e.total) + " ファイル (" + std::to_string(e.threads) +
               "並列・サイズ降順)\n";
        return out;
    }

    std::string operator()(const FileStartedEvent& e) const {
        if (e.size < kLargeFileBytes) return {};
        return "  ...処理中 (大): " + shown(e.path) + " (" + std::to_string(e.size / 1'048'576) + " MB)\n";
    }

    std::string operator()(const FileDoneEvent& e) const {
        const FileResult& r = e.result;
        return "  [" + std::to_string(e.index) + "/" + std::to_string(e.total) + "] " + (r.success ? "OK" : "NG") +
               " " + shown(r.input_path) + " (" + std::to_string(r.before_size) + "→" + std::to_string(r.after_size) +
               " bytes, " + signed_delta(r.before_size, r.after_size) + " bytes)\n";
    }

    std::string operator()(const FinishedEvent& e) const {
        // A batch that found nothing to collect was told by its collection line.
        if (e.empty_reason && ended_at_collection(*e.empty_reason)) return {};
        const BatchSummary& s = e.summary;
        const std::string skipped = s.skipped_count > 0 ? " / 元保持" + std::to_string(s.skipped_count) : "";
        return "[Pixlane] 完了: 成功" + std::to_string(s.success_count) + " / 失敗" + std::to_string(s.failed_count) +
               skipped + " / 合計" + std::to_string(s.total) + " / " +
               reduction_percent(s.total_before, s.total_after) + "% 削減 (" + std::to_string(s.total_before) + " → " +
               std::to_string(s.total_after) + " bytes) / " + std::to_string(s.elapsed_ms) + " ms\n";
    }
};

}  // namespace

std::string console_lines(const ProgressEvent& event) { return std::visit(LineFor{}, event); }

void write_console_line(const std::string& line) {
    // One write per line, so each line reaches the console in one piece.
    platform::write_standard(platform::StandardStream::Error, line);
}

void ConsoleSink::emit(ProgressEvent event) {
    // Each line is its own write; a file's ERR line is written after its
    // result line, so another worker's line may fall between the two.
    const std::string text = console_lines(event);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start) + 1;
        write_console_line(text.substr(start, end - start));
        start = end;
    }
    if (const auto* done = std::get_if<FileDoneEvent>(&event); done && done->result.error) {
        write_console_line("    ERR: " + escape_controls(*done->result.error) + "\n");
    }
}

}  // namespace pixlane
