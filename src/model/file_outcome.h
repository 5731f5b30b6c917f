// What the per-file pipeline returns: the file's result and its diagnostic
// row, both made by file_outcome from one set of named facts.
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
    FileEnding ending = FileEnding::Failed;  // written as outcome_text(ending)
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

// The facts of one file's turn. The row's index is given when the batch
// records the file.
struct FileFacts {
    FileEnding ending = FileEnding::Failed;
    std::filesystem::path input;
    // The input's path unless a conversion gave the output a name of its own.
    std::filesystem::path output;
    std::uint64_t before_size = 0;
    std::uint64_t after_size = 0;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    // Only for the diagnostic row: the thread's label, the wall-clock start
    // and the time each stage took.
    std::string thread;
    std::uint64_t unix_ms = 0;
    StageTimings timings;
};

FileOutcome file_outcome(FileFacts facts);

}  // namespace pixlane
