// The command line: what was typed (CliArgs) and how it is parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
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

// Exit statuses of the console face.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSettingsError = 1;
inline constexpr int kExitUsageError = 2;
inline constexpr int kExitFatal = 101;
// Started without arguments by a build that has no window face: the line
// below is written to standard error instead.
inline constexpr int kExitNoWindow = 3;
inline constexpr const char* kNoWindowMessage =
    "[Pixlane] このビルドにはウィンドウがありません。コマンドラインで使ってください (pixlane --help)\n";

// Parsing ended the run instead of producing arguments: help or version
// (status 0, text for standard output) or a usage error (status 2, text for
// standard error). Texts are UTF-8 and end with a line break.
struct CliExit {
    int status = kExitOk;
    std::string out;
    std::string err;
};

using CliParse = std::variant<CliArgs, CliExit>;

// Parses the whole process argument list, program path first. Arguments are
// operating-system byte strings and need not be valid UTF-8. Never throws.
CliParse parse_command_line(const std::vector<std::string>& argv);

}  // namespace pixlane
