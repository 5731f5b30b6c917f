// The line formats of the two diagnostic CSV files: the per-file row with
// its sanitizing rules, and the activity sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "diagnostics/activity_sampler.h"
#include "model/file_outcome.h"

namespace pixlane {

inline constexpr std::string_view kDiagnosticCsvHeader =
    "index,unix_ms,thread,ext,size_before,size_after,total_ms,decode_ms,encode_ms,io_ms,metadata_ms,filetime_ms,"
    "backup_ms,outcome,error_msg,file_path\n";

inline constexpr std::string_view kActivityCsvHeader = "elapsed_sec,active_workers,files_done\n";

// The files are read by spreadsheet tools without quoting, so the free-text
// columns lose their separators: "," and line breaks become spaces, '"'
// becomes '\''.
std::string sanitize_csv_field(std::string_view text);

// Lower-cased extension of the file name without the dot; empty when none.
std::string extension_key(const std::filesystem::path& path);

// One per-file line, ending in a line feed.
std::string diagnostic_csv_line(const DiagnosticRow& row);

// One activity line ("12.00,3,140"), ending in a line feed.
std::string activity_csv_line(const ActivitySample& sample);

}  // namespace pixlane
