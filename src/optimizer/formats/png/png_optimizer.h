// Lossless PNG optimizer: bytes in, smaller PNG with identical pixels out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/formats/png/png_format.h"
#include "util/result.h"

namespace pixlane {

// level 2, 3 or 4. Pure function, safe to call from many threads at once.
// The error text describes the problem (damaged or non-conforming input).
// Metadata chunks are stripped; `exif` Keep spares an eXIf chunk before the
// image data (the encoder's road, whose block is made for its pixels).
Result<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> png, int level,
                                               png::ExifChunk exif = png::ExifChunk::Strip);

}  // namespace pixlane
