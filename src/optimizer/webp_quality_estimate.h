// The WebP skip check: tells a lossy (VP8) WebP from a lossless or animated
// one and estimates the quality it was saved with from its frame header's
// quantizer indices, without decoding, so files that cannot gain from
// re-encoding are left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace pixlane {

enum class WebpCoding : std::uint8_t { Lossy, Lossless, Animated, Unknown };

struct WebpLook {
    WebpCoding coding = WebpCoding::Unknown;
    // Lossy only: the quality (0..100) of libwebp's scale at its default
    // settings that gives the frame's quantizers; none when the header
    // cannot be read.
    std::optional<int> estimated_quality;
};

// What the chunks in `bytes` (a file's start) say. Unknown when they are
// malformed or the image chunk lies beyond `bytes`; then `needed_bytes` is
// the prefix length that would reach it (0 when more bytes would not help).
WebpLook look_at_webp(std::span<const std::uint8_t> bytes, std::size_t* needed_bytes = nullptr);

// Same, reading as much of the file's start as the chunk walk needs (at
// most 16 MiB); Unknown when the file cannot be read.
WebpLook look_at_webp_file(const std::filesystem::path& path);

// The decision: skip a lossy input whose estimate the target does not exceed.
bool should_skip_webp(const WebpLook& look, int target_quality);

}  // namespace pixlane
