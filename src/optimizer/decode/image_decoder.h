// Decoding of PNG, JPEG, GIF and WebP files into a DecodedImage, with content
// sniffing and the 512 MiB allocation limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "model/decoded_image.h"
#include "optimizer/image_format.h"
#include "util/result.h"

namespace pixlane {

inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

struct DecodeLimits {
    std::uint64_t max_image_bytes = kDecodeLimitBytes;
};

struct DecodedFile {
    DecodedImage image;     // the first (or only) frame
    bool animated = false;  // GIF with several frames, PNG with acTL, animated WebP
    // EXIF orientation (1-8) of JPEG APP1, PNG eXIf or WebP EXIF; 1 when absent
    // or unreadable. The pixels are as stored, not yet turned.
    std::uint8_t orientation = 1;
    // The EXIF block the orientation came from, as stored (TIFF data, any
    // "Exif\0\0" prefix removed); empty when absent or larger than
    // kMaxExifBytes. Not yet true for turned or re-encoded pixels.
    std::vector<std::uint8_t> exif;
};

// Opens `path` (8 KiB buffered reads), sniffs the first 16 bytes and decodes.
// Error texts are the pipeline's: "画像読込失敗: {path}", "画像形式判定失敗: {path}",
// "画像decode失敗: {path}".
Result<DecodedFile> decode_image_file(const std::filesystem::path& path, ImageFormat extension_format,
                                      const DecodeLimits& limits = {});

// Decodes bytes already in memory with the given decoder (no sniffing). The
// error text is the library's description.
Result<DecodedFile> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                                       const DecodeLimits& limits = {});

}  // namespace pixlane
