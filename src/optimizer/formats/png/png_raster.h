// From parsed chunks to the canonical raster (inflate, unfilter,
// de-interlace, unpack) and from a raster back to packed rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/formats/png/png_format.h"
#include "util/result.h"

namespace pixlane::png {

// Bytes of one packed row (without the filter byte).
std::uint64_t packed_row_bytes(std::uint32_t width, PngColorType type, unsigned bit_depth);
// Filter byte distance of the format.
unsigned filter_bpp(PngColorType type, unsigned bit_depth);

// The raw (filtered) image data size the header implies, or none above the limit.
std::optional<std::size_t> raw_data_size(const PngHeader& header);

// Inflated, unfiltered data of the image: the raw stream of an interlaced
// image is returned as it is, without unfiltering.
Result<std::vector<std::uint8_t>> inflate_image_data(const ParsedPng& png);

Result<PngRaster> decode_raster(const ParsedPng& png);

// Packed, unfiltered rows of the raster, `packed_row_bytes` each: the
// raster's own samples at depths 8 and 16, a packed copy below 8.
struct PackedRows {
    std::vector<std::uint8_t> packed;
    std::span<const std::uint8_t> rows;
};
PackedRows packed_rows(const PngRaster& raster);

}  // namespace pixlane::png
