// Where a batch's diagnostic files go and what they are called: the folder,
// the per-batch timestamp (always UTC+9) and the three file names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace pixlane {

struct DiagnosticPaths {
    std::filesystem::path csv;
    std::filesystem::path summary;
    std::filesystem::path activity;
};

// Seconds since 1970-01-01 UTC by the wall clock; 0 for a clock before 1970.
std::uint64_t unix_seconds_now();

// "YYYYMMDD-HHMMSS" of the given instant in UTC+9, whatever the machine's zone.
std::string diagnostic_timestamp(std::uint64_t unix_seconds);

// The three file paths inside `folder` for one timestamp.
DiagnosticPaths diagnostic_paths(const std::filesystem::path& folder, const std::string& timestamp);

}  // namespace pixlane
