// What the per-file pipeline returns: the file's result and its diagnostic row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/progress.h"

namespace pixlane {

struct StageTimings {
    std::uint64_t decode_ms = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t io_ms = 0;
    std::uint64_t metadata_ms = 0;
    std::uint64_t filetime_ms = 0;
    std::uint64_t backup_ms = 0;
    friend bool operator==(const StageTimings&, const StageTimings&) = default;
};

struct DiagnosticRow {
    std::filesystem::path file_path;
    std::string thread;
    std::optional<std::string> error_msg;
    std::string outcome;  // "ok", "skipped_no_benefit", "error", "timeout", "cancelled"
    std::uint64_t index = 0;
    std::uint64_t unix_ms = 0;
    std::uint64_t size_before = 0;
    std::uint64_t size_after = 0;
    std::uint64_t total_ms = 0;
    StageTimings timings;
};

struct FileOutcome {
    FileResult result;
    DiagnosticRow row;
};

}  // namespace pixlane
