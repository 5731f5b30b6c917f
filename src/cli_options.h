// The command line: what was typed (CliArgs) and how it is parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pixlane {

struct CliArgs {
    std::vector<std::filesystem::path> inputs;
    std::string quality = "high";
    std::string format = "original";
    std::string metadata = "strip-gps-camera";
    bool recursive = false;
    bool backup = false;
    bool no_preserve_creation = false;
    bool no_preserve_modified = false;
    std::optional<std::string> skip;
    std::uint64_t threads = 0;
    std::uint8_t cpu_percent = 80;
    std::uint64_t max_size_mb = 0;
    std::uint64_t per_file_timeout_sec = 60;
};

}  // namespace pixlane
