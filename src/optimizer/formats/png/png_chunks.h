// The chunk layer: strict parsing (signature, lengths, CRCs, order), safe
// chunk stripping, and writing a datastream back out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "optimizer/formats/png/png_format.h"
#include "util/result.h"

namespace pixlane::png {

// Ancillary chunks the optimizer keeps (colour meaning, animation); every
// other ancillary chunk is dropped.
bool is_kept_ancillary(std::string_view type);

// Any damage (bad CRC, truncation, misplaced or malformed critical chunk) is an
// error with a short description. Ancillary chunks outside the safe list are
// dropped here; so are colour chunks that decoders ignore (a repeat, or one
// after PLTE or the image data), gAMA and cHRM that only restate sRGB, and
// eXIf as `exif` says.
Result<ParsedPng> parse_png(std::span<const std::uint8_t> bytes, ExifChunk exif = ExifChunk::OrientationOnly);

// IHDR, the chunks before the image data, IDAT (split when huge), the chunks
// after it, IEND.
std::vector<std::uint8_t> write_png(const PngHeader& header, const std::vector<PngChunk>& before_idat,
                                    std::span<const std::uint8_t> zlib_stream, const std::vector<PngChunk>& after_idat);

}  // namespace pixlane::png
