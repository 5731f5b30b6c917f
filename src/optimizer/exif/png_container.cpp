// PNG: the EXIF block is the data of the eXIf chunk, which belongs before the
// first IDAT. Every other chunk, and anything after IEND, is copied as it is.
#include <libdeflate.h>

#include <string_view>
#include <variant>

#include "optimizer/exif/exif_containers.h"
#include "optimizer/formats/png/chunk_walker.h"
#include "util/byte_fields.h"

namespace pixlane::exif {

namespace {

using png::ChunkAt;

struct PngLayout {
    std::vector<ChunkAt> chunks;  // IHDR first, IEND last
    std::size_t trailer = 0;      // bytes after IEND
};

// Walks the chunks from just after the signature, each chunk's end being the next one's start,
// until IEND or the first fault. A layout that is returned therefore has at least IHDR and IEND.
// No CRC is compared here, so a chunk with a wrong one can still be copied through.
Result<PngLayout> parse_layout(ByteView file) {
    if (!png::has_png_signature(file)) return Error{"not a PNG file"};
    PngLayout layout;
    std::size_t pos = png::kPngSignature.size();
    for (;;) {
        const std::variant<ChunkAt, png::ChunkFault> read = png::chunk_at(file, pos);
        if (const png::ChunkFault* fault = std::get_if<png::ChunkFault>(&read)) {
            switch (*fault) {
                case png::ChunkFault::Truncated: return Error{"PNG file truncated"};
                case png::ChunkFault::LengthTooLarge: return Error{"PNG chunk length invalid"};
                case png::ChunkFault::PastTheEnd: return Error{"PNG chunk past the end of the file"};
            }
        }
        const ChunkAt& c = std::get<ChunkAt>(read);
        if (layout.chunks.empty() && c.type != "IHDR") return Error{"PNG file does not start with IHDR"};
        layout.chunks.push_back(c);
        pos = c.end;
        if (c.type == "IEND") {
            // With nothing after IEND this equals the file size, and the later subspan is empty.
            layout.trailer = pos;
            return layout;
        }
    }
}

// A PNG chunk's CRC covers its type and data but not its length field.
std::uint32_t chunk_crc(ByteView type_and_data) {
    return libdeflate_crc32(0, type_and_data.data(), type_and_data.size());
}

}  // namespace

Result<std::optional<Bytes>> png_exif_block(ByteView file) {
    Result<PngLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};
    for (const ChunkAt& c : layout.value().chunks) {
        if (c.type != "eXIf") continue;
        // Checked just for the chunk about to be used; damage in other chunks does not stop the
        // read.
        if (!c.crc_matches()) return Error{"PNG eXIf chunk damaged (CRC)"};
        const ByteView block = without_exif_prefix(c.data);
        return std::optional<Bytes>(Bytes(block.begin(), block.end()));
    }
    return std::optional<Bytes>();
}

// Drops every old eXIf chunk and writes one new one; an empty block just removes them.
Result<Bytes> png_with_exif_block(ByteView file, ByteView block) {
    // Keeps the cast to a 32-bit length below from losing bits.
    if (block.size() > png::kMaxChunkLength) return Error{"EXIF too large for a PNG chunk"};
    Result<PngLayout> layout = parse_layout(file);
    if (!layout) return Error{layout.error()};

    Bytes out;
    out.reserve(file.size() + block.size() + png::kChunkOverhead);
    append(out, file.first(png::kPngSignature.size()));
    // An empty block counts as placed, so nothing is inserted and a missing IDAT is no error.
    bool placed = block.empty();
    for (const ChunkAt& c : layout.value().chunks) {
        if (c.type == "eXIf") continue;
        if (!placed && c.type == "IDAT") {
            append_be32(out, static_cast<std::uint32_t>(block.size()));
            // Taken after the length, so a 100-byte block gives a CRC over 104 bytes. An index
            // stays valid if appending moves the buffer.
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
