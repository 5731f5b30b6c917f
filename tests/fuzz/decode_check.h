// The shared body of the decoder targets: any bytes through one decoder with
// a small allocation limit; an image that comes back must be consistent.
#pragma once

#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "optimizer/decode/image_decoder.h"

namespace pixlane::fuzz {

// Small enough that a hostile header cannot push the process near the
// fuzzer's memory limit.
inline constexpr std::uint64_t kFuzzDecodeLimit = 64ull * 1024 * 1024;

inline void check_decode(std::span<const std::uint8_t> bytes, ImageFormat format) {
    const auto decoded = decode_image_bytes(bytes, format, DecodeLimits{kFuzzDecodeLimit});
    if (!decoded) {
        require(!decoded.error().empty(), "a failure without a text");
        return;
    }
    const DecodedImage& image = decoded.value().image;
    require(image.width > 0 && image.height > 0, "empty image decoded");
    require(image.bit_depth == 8 || image.bit_depth == 16, "bit depth neither 8 nor 16");
    require(image.pixels.size() == image.bytes_per_row() * image.height, "pixel buffer size != height x row bytes");
    require(image.pixels.size() <= kFuzzDecodeLimit, "decoded image above the limit");
}

}  // namespace pixlane::fuzz
