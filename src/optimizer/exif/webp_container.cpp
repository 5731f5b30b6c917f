// WebP: the EXIF block is the EXIF chunk of the extended format (VP8X first).
// A simple file (one VP8 or VP8L chunk) has no place for EXIF; it gets a VP8X
// header, with the canvas size and alpha flag of its bitstream, only when EXIF
// is to be added. Every other chunk is copied with its padding as it is.
#include <string_view>

#include "util/byte_fields.h"
#include "optimizer/exif/exif_containers.h"

namespace pixlane::exif {

namespace {

constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WEBP"
constexpr std::size_t kChunkHeader = 8;  // fourcc, size
constexpr std::size_t kVp8xPayload = 10;
constexpr std::uint8_t kVp8xExifFlag = 0x08;
constexpr std::uint8_t kVp8xAlphaFlag = 0x10;
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFu - 1;  // an even 32-bit size

struct Chunk {
    std::size_t start = 0;  // the fourcc
    std::size_t data = 0;
    std::uint32_t size = 0;  // payload without the pad byte
    std::size_t end = 0;     // after the pad byte
};

struct WebpLayout {
    std::vector<Chunk> chunks;
    std::size_t trailer = 0;  // bytes after the RIFF payload, kept as they are
};

bool is_type(ByteView file, const Chunk& c, std::string_view fourcc) { return text_at(file, c.start, fourcc); }

Result<WebpLayout> parse_layout(ByteView file) {
    if (file.size() < kRiffHeader || !text_at(file, 0, "RIFF") || !text_at(file, 8, "WEBP")) {
        return Error{"not a WebP file"};
    }
    const std::uint64_t riff_end = std::uint64_t{8} + le32_at(file, 4);
    if (riff_end > file.size()) return Error{"WebP file truncated"};
    if (riff_end < kRiffHeader + kChunkHeader) return Error{"WebP RIFF size invalid"};
    const auto end = static_cast<std::size_t>(riff_end);
    WebpLayout layout;
    std::size_t pos = kRiffHeader;
    while (pos < end) {
        if (end - pos < kChunkHeader) return Error{"WebP chunk header truncated"};
        Chunk c;
        c.start = pos;
        c.size = le32_at(file, pos + 4);
        c.data = pos + kChunkHeader;
        const std::uint64_t padded = std::uint64_t{c.size} + (c.size & 1u);
        if (padded > end - c.data) return Error{"WebP chunk past the end of the file"};
        c.end = c.data + static_cast<std::size_t>(padded);
        layout.chunks.push_back(c);
        pos = c.end;
    }
    const Chunk& first = layout.chunks.front();
    if (!is_type(file, first, "VP8 ") && !is_type(file, first, "VP8L") && !is_type(file, first, "VP8X")) {
        return Error{"WebP file holds no image chunk"};
    }
    if (is_type(file, first, "VP8X") && first.size < kVp8xPayload) return Error{"WebP VP8X chunk too short"};
    layout.trailer = end;
    return layout;
}

struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
};

// The picture size from a lossy key frame header.
Result<Canvas> vp8_canvas(ByteView data) {
    if (data.size() < 10) return Error{"WebP VP8 header truncated"};
    const std::uint32_t frame_tag = le24_at(data, 0);
    if ((frame_tag & 1u) != 0) return Error{"WebP VP8 data is not a key frame"};
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return Error{"WebP VP8 start code missing"};
    Canvas c;
    c.width = le16_at(data, 6) & 0x3FFFu;
    c.height = le16_at(data, 8) & 0x3FFFu;
    if (c.width == 0 || c.height == 0) return Error{"WebP VP8 size invalid"};
    return c;
}

// The picture size and alpha hint from a lossless header: signature 0x2F,
// then 14 bits width - 1, 14 bits height - 1, alpha, 3 bits version (0).
Result<Canvas> vp8l_canvas(ByteView data) {
    if (data.size() < 5) return Error{"WebP VP8L header truncated"};
    if (data[0] != 0x2F) return Error{"WebP VP8L signature missing"};
    const std::uint32_t bits = le32_at(data, 1);
    if ((bits >> 29) != 0) return Error{"WebP VP8L version unknown"};
    Canvas c;
    c.width = (bits & 0x3FFFu) + 1;
    c.height = ((bits >> 14) & 0x3FFFu) + 1;
    c.alpha = ((bits >> 28) & 1u) != 0;
    return c;
}

void append_chunk(Bytes& out, std::string_view fourcc, ByteView payload) {
    append_text(out, fourcc);
    append_le32(out, static_cast<std::uint32_t>(payload.size()));
    append(out, payload);
    if (payload.size() % 2 != 0) out.push_back(0);
}

Bytes vp8x_payload(const Canvas& canvas) {
    Bytes p;
    p.push_back(static_cast<std::uint8_t>(kVp8xExifFlag | (canvas.alpha ? kVp8xAlphaFlag : 0)));
    p.insert(p.end(), 3, 0);
    append_le24(p, canvas.width - 1);
    append_le24(p, canvas.height - 1);
    return p;
}

// Where a new EXIF chunk goes in an extended file: in place of the old one,
// else before XMP, else last.
std::size_t exif_position(ByteView file, const std::vector<Chunk>& chunks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (is_type(file, chunks[i], "EXIF")) return i;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (is_type(file, chunks[i], "XMP ")) return i;
    }
    return chunks.size();
}

Result<Bytes> finish(Bytes out, ByteView file, std::size_t trailer) {
    if (out.size() - 8 > kMaxRiffSize) return Error{"WebP file too large"};
    const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    append(out, file.subspan(trailer));
    return out;
}

Result<Bytes> simple_with_exif(ByteView file, const WebpLayout& layout, ByteView block) {
    const Chunk& image = layout.chunks.front();
    const ByteView data = file.subspan(image.data, image.size);
    Result<Canvas> canvas = is_type(file, image, "VP8L") ? vp8l_canvas(data) : vp8_canvas(data);
    if (!canvas) return Error{canvas.error()};
    Bytes out;
    out.reserve(file.size() + block.size() + 2 * kChunkHeader + kVp8xPayload + 1);
    append(out, file.first(kRiffHeader));
    append_chunk(out, "VP8X", vp8x_payload(canvas.value()));
    append(out, file.subspan(image.start, image.end - image.start));
    append_chunk(out, "EXIF", block);
    for (std::size_t i = 1; i < layout.chunks.size(); ++i) {
        const Chunk& c = layout.chunks[i];
        if (is_type(file, c, "EXIF")) continue;  // stray, never read from a simple file
        append(out, file.subspan(c.start, c.end - c.start));
    }
    return finish(std::move(out), file, layout.trailer);
}

Result<Bytes> extended_with_exif(ByteView file, const WebpLayout& layout, ByteView block) {
    const std::size_t insert_at = exif_position(file, layout.chunks);
    Bytes out;
    out.reserve(file.size() + block.size() + kChunkHeader + 1);
    append(out, file.first(kRiffHeader));
    for (std::size_t i = 0; i < layout.chunks.size(); ++i) {
        const Chunk& c = layout.chunks[i];
        if (i == insert_at && !block.empty()) append_chunk(out, "EXIF", block);
        if (is_type(file, c, "EXIF")) continue;
        const std::size_t at = out.size();
        append(out, file.subspan(c.start, c.end - c.start));
        if (i == 0) {
            std::uint8_t& flags = out[at + kChunkHeader];
            flags = static_cast<std::uint8_t>(block.empty() ? (flags & ~kVp8xExifFlag) : (flags | kVp8xExifFlag));
        }
    }
    if (insert_at == layout.chunks.size() && !block.empty()) append_chunk(out, "EXIF", block);
    return finish(std::move(out), file, layout.trailer);
}

}  // namespace

Result<std::optional<Bytes>> webp_exif_block(ByteView file) {
    Result<WebpLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};
    const std::vector<Chunk>& chunks = layout.value().chunks;
    if (!is_type(file, chunks.front(), "VP8X")) return std::optional<Bytes>();
    for (const Chunk& c : chunks) {
        if (!is_type(file, c, "EXIF")) continue;
        const ByteView block = without_exif_prefix(file.subspan(c.data, c.size));
        return std::optional<Bytes>(Bytes(block.begin(), block.end()));
    }
    return std::optional<Bytes>();
}

Result<Bytes> webp_with_exif_block(ByteView file, ByteView block) {
    if (block.size() > kMaxRiffSize) return Error{"EXIF too large for a WebP chunk"};
    Result<WebpLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};
    if (is_type(file, layout.value().chunks.front(), "VP8X")) return extended_with_exif(file, layout.value(), block);
    // A simple file has no EXIF to remove.
    if (block.empty()) return Bytes(file.begin(), file.end());
    return simple_with_exif(file, layout.value(), block);
}

}  // namespace pixlane::exif
