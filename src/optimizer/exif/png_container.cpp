// PNG: the EXIF block is the data of the eXIf chunk, which belongs before the
// first IDAT. Every other chunk, and anything after IEND, is copied as it is.
#include <libdeflate.h>

#include <string_view>

#include "util/byte_fields.h"
#include "optimizer/exif/exif_containers.h"

namespace pixlane::exif {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // the format's own limit
constexpr std::size_t kChunkOverhead = 12;              // length, type, CRC

struct Chunk {
    std::size_t start = 0;  // the length field
    std::size_t data = 0;
    std::uint32_t length = 0;
    std::size_t end = 0;  // after the CRC
};

struct PngLayout {
    std::vector<Chunk> chunks;  // IHDR first, IEND last
    std::size_t trailer = 0;    // bytes after IEND
};

bool is_type(ByteView file, const Chunk& c, std::string_view type) { return text_at(file, c.start + 4, type); }

Result<PngLayout> parse_layout(ByteView file) {
    if (!text_at(file, 0, kSignature)) return Error{"not a PNG file"};
    PngLayout layout;
    std::size_t pos = kSignature.size();
    for (;;) {
        if (file.size() - pos < kChunkOverhead) return Error{"PNG file truncated"};
        Chunk c;
        c.start = pos;
        c.length = be32_at(file, pos);
        if (c.length > kMaxChunkLength) return Error{"PNG chunk length invalid"};
        if (file.size() - pos - kChunkOverhead < c.length) return Error{"PNG chunk past the end of the file"};
        c.data = pos + 8;
        c.end = c.data + c.length + 4;
        if (layout.chunks.empty() && !is_type(file, c, "IHDR")) return Error{"PNG file does not start with IHDR"};
        layout.chunks.push_back(c);
        pos = c.end;
        if (is_type(file, c, "IEND")) {
            layout.trailer = pos;
            return layout;
        }
    }
}

std::uint32_t chunk_crc(ByteView type_and_data) {
    return libdeflate_crc32(0, type_and_data.data(), type_and_data.size());
}

}  // namespace

Result<std::optional<Bytes>> png_exif_block(ByteView file) {
    Result<PngLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};
    for (const Chunk& c : layout.value().chunks) {
        if (!is_type(file, c, "eXIf")) continue;
        if (chunk_crc(file.subspan(c.start + 4, 4 + std::size_t{c.length})) != be32_at(file, c.data + c.length)) {
            return Error{"PNG eXIf chunk damaged (CRC)"};
        }
        const ByteView block = without_exif_prefix(file.subspan(c.data, c.length));
        return std::optional<Bytes>(Bytes(block.begin(), block.end()));
    }
    return std::optional<Bytes>();
}

Result<Bytes> png_with_exif_block(ByteView file, ByteView block) {
    if (block.size() > kMaxChunkLength) return Error{"EXIF too large for a PNG chunk"};
    Result<PngLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};

    Bytes out;
    out.reserve(file.size() + block.size() + kChunkOverhead);
    append(out, file.first(kSignature.size()));
    bool placed = block.empty();
    for (const Chunk& c : layout.value().chunks) {
        if (is_type(file, c, "eXIf")) continue;
        if (!placed && is_type(file, c, "IDAT")) {
            append_be32(out, static_cast<std::uint32_t>(block.size()));
            const std::size_t type_start = out.size();
            append_text(out, "eXIf");
            append(out, block);
            append_be32(out, chunk_crc(ByteView(out).subspan(type_start)));
            placed = true;
        }
        append(out, file.subspan(c.start, c.end - c.start));
    }
    if (!placed) return Error{"PNG file has no image data"};
    append(out, file.subspan(layout.value().trailer));
    return out;
}

}  // namespace pixlane::exif
