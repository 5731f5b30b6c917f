/*
 * Encodes raw samples to PNG and decodes PNGs back through libpng, and cuts or splices single
 * chunks by byte offset without it. Encoding packs the samples into rows and streams the file into
 * a vector; decoding widens every accepted image to 16-bit RGBA, so pictures of different colour
 * types can be compared directly. Errors that libpng raises after the setjmp points jump back
 * there and come out as an empty vector or as ok = false with the message. The chunk helpers rely
 * on the 8-byte signature and on the 12 bytes of length, name and CRC around each payload.
 */
#include "support/png_testing.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace pixlane::test {
namespace {

struct ErrorSink {
    std::string message;
};

// libpng requires that an error handler does not return. The message is copied into the caller's
// sink first, because the jump abandons the libpng call that owns the text.
void on_error(png_structp png, png_const_charp message) {
    static_cast<ErrorSink*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Depths 8 and 16 already have the layout of the file and pass through unchanged. Smaller depths
// arrive as one sample per byte and are packed with the leftmost sample in the high bits, each row
// starting on a new byte.
std::vector<std::uint8_t> packed_rows(const PngPicture& s) {
    const unsigned channels = s.color_type == 2 ? 3 : s.color_type == 4 ? 2 : s.color_type == 6 ? 4 : 1;
    const std::size_t per_row = std::size_t{s.width} * channels;
    // Rounds up to whole bytes: five samples of 2 bits are 10 bits and take 2 bytes.
    const std::size_t row_bytes = (per_row * s.bit_depth + 7) / 8;
    if (s.bit_depth >= 8) return s.samples;
    std::vector<std::uint8_t> out(row_bytes * s.height, 0);
    for (std::size_t y = 0; y < s.height; ++y)
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(s.bit_depth);
            // At depth 2, sample 5 starts at bit 10, so it goes to byte 1 shifted left by 8 - 2 -
            // 2 = 4. The OR relies on zeroed output and on samples that fit the depth; a larger
            // one would spill into its neighbours.
            out[y * row_bytes + bit / 8] |=
                static_cast<std::uint8_t>(s.samples[y * per_row + i] << (8 - s.bit_depth - static_cast<int>(bit % 8)));
        }
    return out;
}

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

}  // namespace

std::vector<std::uint8_t> write_with_libpng(const PngPicture& s) {
    std::vector<std::uint8_t> out;
    ErrorSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> rows = packed_rows(s);
    std::vector<png_bytep> row_pointers(s.height);
    // Taken from the buffer itself, so it holds for packed and unpacked rows alike; the check
    // avoids dividing by a zero height.
    const std::size_t row_bytes = s.height ? rows.size() / s.height : 0;
    for (std::size_t y = 0; y < s.height; ++y) row_pointers[y] = rows.data() + y * row_bytes;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(s.palette.data()),
                     static_cast<int>(s.palette.size() / 3));
    if (!s.palette_alpha.empty())
        png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()), nullptr);
    if (s.key) {
        png_color_16 key{};
        // Gray and red both take the first value, and libpng uses the fields that fit the colour
        // type.
        key.gray = (*s.key)[0];
        key.red = (*s.key)[0];
        key.green = (*s.key)[1];
        key.blue = (*s.key)[2];
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    if (s.interlaced) png_set_interlace_handling(png);
    png_write_image(png, row_pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

LibpngImage decode_with_libpng(std::span<const std::uint8_t> bytes) {
    LibpngImage result;
    ErrorSink sink;
    MemoryReader reader{bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> buffer;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.ok = false;
        result.error = sink.message;
        return result;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(p));
        // Comparing with the remaining bytes cannot overflow, since pos never passes the size.
        // png_error does not return, so a truncated file never reaches the copy.
        if (r->bytes.size() - r->pos < n) png_error(p, "unexpected end of data");
        std::memcpy(data, r->bytes.data() + r->pos, n);
        r->pos += n;
    });
    // The two arguments cover critical and ancillary chunks; by default libpng only warns about a
    // bad CRC in an ancillary one and drops it.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    // These describe the stored file, so they are read before the transforms below change what
    // libpng reports.
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    result.color_type = png_get_color_type(png, info);
    result.bit_depth = png_get_bit_depth(png, info);
    result.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Turns palette entries into RGB, gray below 8 bits into 8 bits, and tRNS into alpha. The
    // filler added further down therefore only reaches images that still have no alpha, as fully
    // opaque.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    // Four channels of two bytes make 8 bytes per pixel; any other size would break the sample
    // loop below.
    if (row_bytes != std::size_t{result.width} * 8) png_error(png, "unexpected row size after expansion");
    buffer.resize(row_bytes * result.height);
    rows.resize(result.height);
    for (std::size_t y = 0; y < result.height; ++y) rows[y] = buffer.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.rgba16.resize(buffer.size() / 2);
    for (std::size_t i = 0; i < result.rgba16.size(); ++i)
        result.rgba16[i] = static_cast<std::uint16_t>((buffer[i * 2] << 8) | buffer[i * 2 + 1]);
    result.ok = true;
    return result;
}

std::vector<std::string> chunk_names(std::span<const std::uint8_t> png) {
    std::vector<std::string> names;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = read_u32(png.data() + pos);
        names.emplace_back(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
        // A length running past the end moves pos beyond the size, which ends the walk after that
        // name was listed.
        pos += 12 + std::size_t{length};
    }
    return names;
}

std::vector<std::uint8_t> raw_chunk(std::span<const std::uint8_t> png, const std::string& name, int nth) {
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = read_u32(png.data() + pos);
        // nth is only counted down on a name match, so nth = 1 skips the first match and returns
        // the second. The name must have at least four bytes.
        if (std::memcmp(png.data() + pos + 4, name.data(), 4) == 0 && nth-- == 0)
            return {png.begin() + static_cast<std::ptrdiff_t>(pos),
                    png.begin() + static_cast<std::ptrdiff_t>(pos + 12 + length)};
        pos += 12 + std::size_t{length};
    }
    return {};
}

std::vector<std::uint8_t> make_chunk(const std::string& name, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(12 + data.size());
    auto put_u32 = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put_u32(0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(out.data() + 4, name.data(), 4);
    if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
    // The CRC covers the name and the data but not the length field, hence the start at offset 4.
    put_u32(8 + data.size(), static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))));
    return out;
}

std::vector<std::uint8_t> with_chunks_after_header(std::span<const std::uint8_t> png,
                                                   std::span<const std::uint8_t> chunks) {
    // The signature, then IHDR: 4 length + 4 name + 13 data + 4 CRC = 25 bytes.
    constexpr std::size_t kAfterHeader = 8 + 25;
    std::vector<std::uint8_t> out(png.size() + chunks.size());
    std::memcpy(out.data(), png.data(), kAfterHeader);
    std::memcpy(out.data() + kAfterHeader, chunks.data(), chunks.size());
    std::memcpy(out.data() + kAfterHeader + chunks.size(), png.data() + kAfterHeader, png.size() - kAfterHeader);
    return out;
}

std::vector<std::uint8_t> with_chunks_before_end(std::span<const std::uint8_t> png,
                                                 std::span<const std::uint8_t> chunks) {
    // IEND has no data and takes 12 bytes, so the input must end exactly with it.
    std::vector<std::uint8_t> out(png.begin(), png.end() - 12);
    out.insert(out.end(), chunks.begin(), chunks.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

}  // namespace pixlane::test
