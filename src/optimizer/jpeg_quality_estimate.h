// The JPEG skip check: estimates the quality a JPEG was saved with from its
// luminance quantization table (IJG scaling inverted) so files that cannot
// gain from re-encoding are left alone without decoding.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace pixlane {

using QuantTable = std::array<std::uint8_t, 64>;

// Bytes of the file start that are examined (one read).
inline constexpr std::size_t kJpegEstimateReadBytes = 65536;

// The first 8-bit table with identifier 0 in the marker segments of `bytes`
// (a file's start), in stored (zigzag) order; none when there is none before
// SOS/EOI or the segments are malformed or cut off.
std::optional<QuantTable> find_luma_table_in(std::span<const std::uint8_t> bytes);

// Same, reading at most kJpegEstimateReadBytes of the file once; none when
// the file cannot be read.
std::optional<QuantTable> find_luma_table(const std::filesystem::path& path);

// The IJG quality (1..100) that best explains `zigzag_table`; none when every
// entry is 0.
std::optional<int> estimate_jpeg_quality(const QuantTable& zigzag_table);

// The decision: skip when an estimate exists and the target is not below it.
bool target_cannot_gain(std::optional<int> estimate, int target_quality);

// find_luma_table + estimate_jpeg_quality + the decision. Never fails: a file
// without an estimate is not skipped.
bool should_skip_jpeg(const std::filesystem::path& path, int target_quality);

}  // namespace pixlane
