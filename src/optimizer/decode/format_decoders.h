// The per-format decoders behind decode_image_file/decode_image_bytes. Each
// reads from a ByteReader and fails with a short reason (decode_reasons.h),
// not the library's text; the caller puts it into the pipeline's message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "optimizer/decode/byte_reader.h"
#include "optimizer/decode/image_decoder.h"
#include "util/result.h"

namespace pixlane::decode_detail {

Result<DecodedFile> decode_jpeg(ByteReader& reader, const DecodeLimits& limits);
Result<DecodedFile> decode_png(ByteReader& reader, const DecodeLimits& limits);
Result<DecodedFile> decode_gif(ByteReader& reader, const DecodeLimits& limits);
Result<DecodedFile> decode_webp(ByteReader& reader, const DecodeLimits& limits);

// width × height × channels × bytes_per_sample when the product neither
// overflows nor exceeds `limit`; checked before any pixel buffer exists.
std::optional<std::uint64_t> checked_image_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                                 unsigned bytes_per_sample, std::uint64_t limit);

// An EXIF block as DecodedFile keeps it: the "Exif\0\0" prefix some writers
// put in front removed; empty when the rest is larger than kMaxExifBytes.
std::vector<std::uint8_t> stored_exif(std::span<const std::uint8_t> block);

// The reason for an image whose pixels would exceed the limit: "画像が大きすぎる: N MP".
Error over_limit_error(std::uint64_t width, std::uint64_t height, std::uint64_t limit);

}  // namespace pixlane::decode_detail
