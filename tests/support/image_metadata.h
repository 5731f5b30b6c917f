// Test-only metadata blocks and the splicing that puts them into image
// files: EXIF (TIFF) blocks with an orientation, small real ICC profiles,
// JPEG APP segments, PNG eXIf/iCCP chunks and extended WebP files; and
// read-back of the ICC profile an output carries, with the system libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pixlane::test {

using Bytes = std::vector<std::uint8_t>;

// A TIFF block (no "Exif\0\0" prefix): IFD0 with ImageWidth, Orientation and
// Software entries, in the given byte order.
Bytes exif_tiff(std::uint16_t orientation, bool big_endian);

// A v2 display profile of Display P3 primaries (matrix + gamma 2.2 curves)
// and a gray one (gamma curve only); a few hundred bytes each.
Bytes rgb_icc_profile();
Bytes gray_icc_profile();

// The JPEG with one segment (marker 0xE0-0xEF or 0xFE) inserted right after
// its APP0 (or after SOI when there is none).
Bytes with_jpeg_segment(std::span<const std::uint8_t> jpeg, std::uint8_t marker, std::span<const std::uint8_t> payload);
// APP1 payload "Exif\0\0" + the TIFF block.
Bytes exif_app1(std::span<const std::uint8_t> tiff);
// The profile in APP2 "ICC_PROFILE\0" segments (libjpeg-turbo's writer).
Bytes with_jpeg_icc(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> profile);

// The PNG with an eXIf chunk and/or a zlib-compressed iCCP chunk after IHDR.
Bytes with_png_metadata(std::span<const std::uint8_t> png, std::span<const std::uint8_t> exif,
                        std::span<const std::uint8_t> profile);

// A simple WebP (RIFF + VP8L, or RIFF + VP8 without alpha) rewritten in the
// extended form: VP8X, ICCP (when a profile is given), the image chunk,
// EXIF (when given).
Bytes with_webp_metadata(std::span<const std::uint8_t> webp, std::span<const std::uint8_t> exif,
                         std::span<const std::uint8_t> profile);

// The ICC profile an output file carries, read by the system library
// (libjpeg-turbo, libpng, libwebp demux); none when it carries none.
std::optional<Bytes> jpeg_icc_profile(std::span<const std::uint8_t> jpeg);
std::optional<Bytes> png_icc_profile(std::span<const std::uint8_t> png);
std::optional<Bytes> webp_icc_profile(std::span<const std::uint8_t> webp);

}  // namespace pixlane::test
