// The intermediate PNG of the encoder: 8-bit RGBA (or gray and alpha),
// non-interlaced, adaptive row filters, strongest zlib level; IHDR, IDAT and
// IEND, and an iCCP chunk when an ICC profile is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/formats/png/png_format.h"
#include "util/result.h"

namespace pixlane::png {

// The error text is libpng's own. `icc_profile` (or none) goes into a
// zlib-compressed iCCP chunk; a profile libpng finds unfit is left out rather
// than failing the file. `color_type` Rgba, or GrayAlpha for a gray image
// (R = G = B) whose gray profile only a gray PNG can carry.
Result<std::vector<std::uint8_t>> intermediate_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, std::span<const std::uint8_t> icc_profile = {},
                                                   PngColorType color_type = PngColorType::Rgba);

// The chunks the optimizer keeps from the intermediate PNG's header (the
// iCCP chunk, when libpng takes the profile), found by writing only that
// header with the same settings: it fails with the same text wherever
// intermediate_png fails before the image data (sizes libpng refuses).
Result<std::vector<PngChunk>> intermediate_chunks(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> icc_profile = {},
                                                  PngColorType color_type = PngColorType::Rgba);

}  // namespace pixlane::png
