/*
 * Turns one per-file row or one activity sample into a finished CSV line. Fields are joined
 * without quoting, so the error message and path go through the sanitizer first, and the order of
 * the appends must match the header constants.
 */
#include "diagnostics/csv_rows.h"

#include <cstdio>

#include "optimizer/image_format.h"
#include "util/text.h"

namespace pixlane {

std::string sanitize_csv_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Replacement is byte for byte, so the length stays the same and "\r\n" becomes two
        // spaces; multi-byte UTF-8 characters contain none of these bytes.
        if (c == ',' || c == '\n' || c == '\r') {
            c = ' ';
        } else if (c == '"') {
            c = '\'';
        }
    }
    return out;
}

std::string extension_key(const std::filesystem::path& path) {
    return lowercase_extension(path).value_or(std::string());
}

std::string diagnostic_csv_line(const DiagnosticRow& row) {
    const StageTimings& t = row.timings;
    std::string line;
    line.reserve(160 + row.file_path.native().size() * sizeof(std::filesystem::path::value_type));
    const auto field = [&line](std::string_view text) {
        line += text;
        line += ',';
    };
    const auto number = [&field](std::uint64_t n) { field(std::to_string(n)); };
    number(row.index);
    number(row.unix_ms);
    field(row.thread);
    field(extension_key(row.file_path));
    number(row.size_before);
    number(row.size_after);
    number(row.total_ms);
    number(t.decode_ms);
    number(t.encode_ms);
    number(t.io_ms);
    number(t.metadata_ms);
    number(t.filetime_ms);
    number(t.backup_ms);
    field(outcome_text(row.ending));
    field(sanitize_csv_field(row.error_msg.value_or(std::string())));
    // The path is the last column, so it bypasses the helper that would add a trailing comma.
    line += sanitize_csv_field(path_display(row.file_path));
    line += '\n';
    return line;
}

std::string activity_csv_line(const ActivitySample& sample) {
    char seconds[48];
    // 1250 ms is written as "1.25".
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(sample.elapsed_ms) / 1000.0);
    return std::string(seconds) + ',' + std::to_string(sample.active_workers) + ',' +
           std::to_string(sample.files_done) + '\n';
}

}  // namespace pixlane
