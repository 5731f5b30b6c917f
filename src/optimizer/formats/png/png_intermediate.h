// The intermediate PNG of the encoder: 8-bit RGBA, non-interlaced, adaptive
// row filters, strongest zlib level; IHDR, IDAT and IEND only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane::png {

// The error text is libpng's own.
Result<std::vector<std::uint8_t>> intermediate_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height);

}  // namespace pixlane::png
