// The two codings libwebp does for us: lossy (VP8, with a lossless alpha
// plane when there is transparency) and lossless (VP8L). Each returns a
// complete simple-form WebP file in memory; the container around it is
// rewritten by webp_container when metadata is carried.
#pragma once

#include <cstdint>
#include <vector>

#include "util/result.h"

namespace pixlane::webp {

// An 8-bit RGB or RGBA raster, rows top to bottom without padding.
struct RgbaView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned channels = 4;  // 3: RGB, 4: RGBA
    bool opaque = true;     // every alpha is 255: coded without an alpha plane
};

// Lossy at `quality` (0..100). Failure text: libwebp's reason.
Result<std::vector<std::uint8_t>> lossy_file(const RgbaView& image, int quality);

// Lossless with exact pixels: colours under full transparency are kept.
Result<std::vector<std::uint8_t>> lossless_file(const RgbaView& image);

}  // namespace pixlane::webp
