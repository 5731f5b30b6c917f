/*
 * Rebuilds a finished WebP file in the extended form so that it can carry an ICC profile and EXIF
 * data. One walk over the input's chunks collects the image data and learns whether there is
 * alpha; the output is then laid out in order behind a new VP8X header. The RIFF size is patched
 * last, once the total is known.
 */
#include "optimizer/formats/webp/webp_container.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/byte_fields.h"

namespace pixlane::webp {
namespace {

constexpr std::uint8_t kIccFlag = 0x20;
constexpr std::uint8_t kAlphaFlag = 0x10;
constexpr std::uint8_t kExifFlag = 0x08;

// The size field holds the unpadded length; an odd payload gets a zero byte after it, as RIFF
// chunks start at even offsets.
void append_chunk(std::vector<std::uint8_t>& out, const char* fourcc, std::span<const std::uint8_t> payload) {
    append_text(out, fourcc);
    append_le32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1u) out.push_back(0);
}

}  // namespace

Result<std::vector<std::uint8_t>> with_metadata(std::vector<std::uint8_t> file, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> icc,
                                                std::span<const std::uint8_t> exif) {
    if (icc.empty() && exif.empty()) return file;
    // 20 bytes are the 12-byte RIFF header plus one 8-byte chunk header.
    if (file.size() < 20 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return Error{"unexpected container"};

    // The image chunks as libwebp wrote them (its own VP8X aside), and
    // whether the image has alpha.
    std::vector<std::uint8_t> image_chunks;
    bool alpha = false;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32_at(file, at + 4);
        // A chunk at 12 with size 5 ends at 12 + 8 + 5 + 1 = 26, pad byte included.
        const std::size_t end = at + 8 + size + (size & 1u);
        if (size > file.size() - at - 8) return Error{"unexpected container"};
        const std::uint8_t* fourcc = &file[at];
        if (std::memcmp(fourcc, "VP8X", 4) == 0) {
            if (size >= 1) alpha = (file[at + 8] & kAlphaFlag) != 0;
        } else {
            // The lossless header's alpha bit: byte 4 of the payload, bit 4.
            if (std::memcmp(fourcc, "VP8L", 4) == 0 && size >= 5) alpha = alpha || (file[at + 8 + 4] & 0x10) != 0;
            image_chunks.insert(image_chunks.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                                file.begin() + static_cast<std::ptrdiff_t>(std::min(end, file.size())));
        }
        at = end;
    }
    if (image_chunks.empty()) return Error{"unexpected container"};

    std::vector<std::uint8_t> out;
    out.reserve(30 + icc.size() + image_chunks.size() + exif.size() + 16);
    append_text(out, "RIFF");
    append_le32(out, 0);  // filled in below
    append_text(out, "WEBP");
    append_text(out, "VP8X");
    append_le32(out, 10);
    out.push_back(static_cast<std::uint8_t>((icc.empty() ? 0 : kIccFlag) | (alpha ? kAlphaFlag : 0) |
                                            (exif.empty() ? 0 : kExifFlag)));
    append_le24(out, 0);
    // VP8X stores each dimension less one in 24 bits, so 16383 goes in as 16382; a zero width or
    // height would wrap.
    append_le24(out, width - 1);
    append_le24(out, height - 1);
    if (!icc.empty()) append_chunk(out, "ICCP", icc);
    append(out, image_chunks);
    if (!exif.empty()) append_chunk(out, "EXIF", exif);
    // The RIFF size leaves out its own tag and size field: a 100-byte file records 92, low byte
    // first.
    const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
    for (unsigned i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    return out;
}

}  // namespace pixlane::webp
