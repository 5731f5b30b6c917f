// Finding and replacing the EXIF block inside the three containers that carry
// one: JPEG (an APP1 "Exif\0\0" segment), PNG (the eXIf chunk) and WebP (the
// EXIF chunk of the extended format). Each works on the whole file in memory,
// parses strictly and keeps every byte it does not have to change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane::exif {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// The file's EXIF block (TIFF data, any "Exif\0\0" prefix removed); none when
// the file carries no EXIF; an error when the container is damaged.
Result<std::optional<Bytes>> jpeg_exif_block(ByteView file);
Result<std::optional<Bytes>> png_exif_block(ByteView file);
Result<std::optional<Bytes>> webp_exif_block(ByteView file);

// The file with its EXIF replaced by `block`, or removed when `block` is
// empty; an error when the container is damaged or the block does not fit.
Result<Bytes> jpeg_with_exif_block(ByteView file, ByteView block);
Result<Bytes> png_with_exif_block(ByteView file, ByteView block);
Result<Bytes> webp_with_exif_block(ByteView file, ByteView block);

}  // namespace pixlane::exif
