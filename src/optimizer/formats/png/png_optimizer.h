// Lossless PNG optimizer: bytes in, smaller PNG with identical pixels out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "optimizer/formats/encoded.h"
#include "optimizer/formats/png/png_format.h"
#include "util/parallel_for.h"
#include "util/result.h"

namespace pixlane {

// level 2, 3 or 4. Pure function, safe to call from many threads at once.
// The error text describes the problem (damaged or non-conforming input).
// Metadata chunks are stripped, but not what decides how the image looks:
// colour chunks other than a restated sRGB default, and an EXIF orientation
// (as a block of that tag alone). `exif` Keep spares a whole eXIf chunk
// before the image data (the encoder's road, whose block is made for its
// pixels).
// `parallel` runs independent pieces (trials, candidates); the bytes do not
// depend on how.
Result<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> png, int level,
                                               png::ExifChunk exif = png::ExifChunk::OrientationOnly,
                                               const ParallelFor& parallel = run_in_order);

// The optimizer on pixels that have no datastream yet: an 8-bit RGBA image
// and the chunks a PNG of it would carry before its image data (as
// png::intermediate_chunks gives them). The result is byte for byte what
// optimize_png gives on such a PNG, whatever its row filters and zlib
// stream, provided optimizes_pixels_directly(width, height); other sizes
// are refused. With a `size_to_beat` (kNoSizeToBeat: none) the result is
// CannotWin when a quick first pass shows it cannot come out smaller than that.
Result<EncodedBytes> optimize_png_pixels(const png::Rgba8Image& image, const std::vector<png::PngChunk>& chunks,
                                         int level, const ParallelFor& parallel = run_in_order,
                                         std::uint64_t size_to_beat = kNoSizeToBeat);

// False only for images so close to the optimizer's buffer limit that the
// compressed size of a PNG of them could decide whether it is accepted.
bool optimizes_pixels_directly(std::uint32_t width, std::uint32_t height);

}  // namespace pixlane
