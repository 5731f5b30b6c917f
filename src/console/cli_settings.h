// Command-line spellings of the settings: turns what was typed (CliArgs) into
// the BatchSettings the engine runs with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/cli_options.h"
#include "model/batch_settings.h"
#include "util/result.h"

namespace pixlane {

// Quality, format and metadata are checked in that order; the first invalid
// one is the error, worded for "[Pixlane] エラー: {}".
Result<BatchSettings> settings_from_cli(const CliArgs& args);

// "very-high"/"veryhigh"/"vh", "high"/"h", "mid"/"m", "low"/"l" in any case, or
// a decimal 0-255 (optional "+") clamped to Custom 10-100.
Result<Quality> parse_quality(std::string_view text);

// "original"/"orig"/"same", "jpg"/"jpeg", "png", "webp" in any case.
Result<OutputFormat> parse_output_format(std::string_view text);

// "keep"/"keep-all", "strip-gps-camera"/"gps-camera", "keep-date"/"date-only",
// "strip"/"strip-all" in any case.
Result<MetadataMode> parse_metadata_mode(std::string_view text);

// Comma-separated formats to leave out; unknown names are ignored.
FormatFilter parse_skip_list(const std::optional<std::string>& skip);

}  // namespace pixlane
