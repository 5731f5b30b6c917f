// GIF89a writer: one still frame with a local colour table, looping forever.
// The file is assembled in memory block by block, in file order, and written
// at once.
#include "optimizer/formats/gif/gif_encoder.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <vector>

#include "optimizer/formats/gif/gif_lzw.h"
#include "optimizer/formats/gif/gif_palette.h"

namespace pixlane {
namespace {

// The size fields are written by u16, which keeps only 16 bits, so encode_gif must refuse anything
// larger instead of letting it wrap.
constexpr std::uint32_t kMaxDimension = 65535;
// A sub-block's length is a single byte, and 0 is taken as the end marker.
constexpr std::size_t kMaxSubBlock = 255;
// The disposal method sits from bit 2 up in the packed byte: 2 << 2 is 8, or 9 once the
// transparency bit is added.
constexpr std::uint8_t kDisposeToBackground = 2 << 2;

Error failure(const std::string& detail) { return Error{kGifWriteFailure + detail}; }

class Blocks {
public:
    void bytes(std::initializer_list<std::uint8_t> list) { out_.insert(out_.end(), list.begin(), list.end()); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    // Low byte first, as GIF stores its numbers: 300 (0x012C) becomes 2C 01.
    void u16(std::uint32_t v) { bytes({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); }
    std::vector<std::uint8_t>& raw() { return out_; }

private:
    std::vector<std::uint8_t> out_;
};

// floor(log2(max(n, 2) - 1)): the table then holds 2^(field + 1) entries.
unsigned colour_table_field(std::size_t n) {
    // One colour gives m = 1 and field 0 (2 entries); five give m = 4 and field 2 (8 entries); 256
    // give field 7. The lower bound of 2 keeps m above 0, where the subtraction below would wrap.
    const std::size_t m = std::max<std::size_t>(n, 2) - 1;
    return static_cast<unsigned>(std::bit_width(m) - 1);
}

void write_header(Blocks& b) { b.text("GIF89a"); }

void write_logical_screen(Blocks& b, std::uint32_t width, std::uint32_t height) {
    b.u16(width);
    b.u16(height);
    b.bytes({0x80, 0, 0});  // 2-entry global table, background 0, no aspect
}

// Two black entries, exactly the six bytes announced by the 0x80 in the logical screen. Any other
// length would shift every block after it.
void write_global_colour_table(Blocks& b) { b.bytes({0, 0, 0, 0, 0, 0}); }

void write_looping_extension(Blocks& b) {
    b.bytes({0x21, 0xFF, 0x0B});
    b.text("NETSCAPE2.0");
    b.bytes({0x03, 0x01, 0x00, 0x00, 0x00});  // loop count 0: forever
}

void write_graphic_control(Blocks& b, const std::optional<std::uint8_t>& transparent) {
    // Bit 0 says whether the transparent index counts, so the 0 written when there is none is
    // ignored.
    const std::uint8_t packed = kDisposeToBackground | (transparent ? 1 : 0);
    b.bytes({0x21, 0xF9, 0x04, packed, 0, 0, transparent.value_or(0), 0});
}

void write_image_descriptor(Blocks& b, std::uint32_t width, std::uint32_t height, unsigned table_field) {
    b.bytes({0x2C});
    b.u16(0);
    b.u16(0);
    b.u16(width);
    b.u16(height);
    b.bytes({static_cast<std::uint8_t>(0x80 | table_field)});
}

void write_local_colour_table(Blocks& b, const gif::IndexedImage& image, unsigned table_field) {
    // The table must have the full announced length, so the rest is filled with black: five
    // colours take eight entries, three of them padding.
    const std::size_t entries = std::size_t{1} << (table_field + 1);
    for (std::size_t i = 0; i < entries; ++i) {
        if (i < image.palette.size()) {
            b.bytes({image.palette[i][0], image.palette[i][1], image.palette[i][2]});
        } else {
            b.bytes({0, 0, 0});
        }
    }
}

void write_image_data(Blocks& b, const gif::IndexedImage& image) {
    std::uint8_t largest = 0;
    for (const auto i : image.indices) largest = std::max(largest, i);
    // lzw_encode needs every index below 2^min_code_size and a size of at least 2. A largest index
    // of 4 gives 3 bits; a largest index of 0 has bit width 0 and is raised to 2.
    const unsigned min_code_size = std::max(2u, static_cast<unsigned>(std::bit_width(largest)));
    const std::vector<std::uint8_t> codes = gif::lzw_encode(image.indices, min_code_size);
    std::vector<std::uint8_t>& out = b.raw();
    out.reserve(out.size() + codes.size() + codes.size() / kMaxSubBlock + 4);
    out.push_back(static_cast<std::uint8_t>(min_code_size));
    // Each chunk is preceded by its length: 600 code bytes become chunks of 255, 255 and 90.
    for (std::size_t at = 0; at < codes.size(); at += kMaxSubBlock) {
        const std::size_t n = std::min(kMaxSubBlock, codes.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                   codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // The zero-length sub-block ends the image data.
    out.push_back(0);
}

void write_trailer(Blocks& b) { b.bytes({0x3B}); }

std::vector<std::uint8_t> gif_file(const DecodedImage& image) {
    std::vector<std::uint8_t> rgba = to_rgba8(image);
    // Must run before index_colours, which expects normalized pixels; it changes the local RGBA
    // buffer in place.
    const bool has_transparent = gif::normalize_alpha(rgba);
    const gif::IndexedImage indexed = gif::index_colours(rgba, has_transparent);
    const unsigned table_field = colour_table_field(indexed.palette.size());

    Blocks b;
    write_header(b);
    write_logical_screen(b, image.width, image.height);
    write_global_colour_table(b);
    write_looping_extension(b);
    write_graphic_control(b, indexed.transparent);
    write_image_descriptor(b, image.width, image.height, table_field);
    write_local_colour_table(b, indexed, table_field);
    write_image_data(b, indexed);
    write_trailer(b);
    return std::move(b.raw());
}

}  // namespace

Status encode_gif(const DecodedImage& image, platform::WritableFile& out) {
    if (image.width > kMaxDimension || image.height > kMaxDimension) {
        return failure("image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " exceeds the format's 65535 limit");
    }
    if (image.width == 0 || image.height == 0) return failure("empty image");
    if (image.pixels.size() < image.bytes_per_row() * image.height)
        return failure("pixel buffer shorter than the image");
    std::vector<std::uint8_t> bytes;
    // The working buffers grow with the image, so running out of memory is reported as an ordinary
    // failure.
    try {
        bytes = gif_file(image);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
    // The output is first touched here, so a failure while encoding writes nothing to it.
    const Status written = out.write(bytes);
    if (!written) return failure(written.error());
    return Status::success();
}

}  // namespace pixlane
