// Decoding of PNG, JPEG, GIF and WebP files into a DecodedImage, with content
// sniffing and the 512 MiB allocation limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/decoded_image.h"
#include "optimizer/image_format.h"
#include "optimizer/user_file.h"
#include "util/result.h"

namespace pixlane {

inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

// A progressive JPEG may hold a huge number of tiny scans; each one costs a
// pass over the coefficient buffer, so a crafted file could take hours.
// Reading a JPEG, decoded or not, stops beyond this many.
inline constexpr int kMaxJpegScans = 1000;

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
// "画像decode失敗: {path}（reason）" with a short reason (decode_reasons.h).
Result<DecodedFile> decode_image_file(const UserFile& file, ImageFormat extension_format,
                                      const DecodeLimits& limits = {});

// The sniff decode_image_file starts with, on its own (opens the file, reads
// 16 bytes), for a road that keeps the file's bytes: the decoder the content
// chooses. A signature of one of the four formats wins over the extension;
// content that matches none of them (an empty file, a damaged signature, a
// BMP) is no image this program reads and fails with the decode text. None
// when the file cannot be opened or read: the caller's own read says why.
Result<std::optional<ImageFormat>> sniff_image_file(const UserFile& file, ImageFormat extension_format);

// "画像decode失敗: {path}（reason）".
std::string decode_failure_text(const std::filesystem::path& path, std::string_view reason);

// Decodes bytes already in memory with the given decoder (no sniffing). The
// error text is the decoder's reason alone.
Result<DecodedFile> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                                       const DecodeLimits& limits = {});

}  // namespace pixlane
