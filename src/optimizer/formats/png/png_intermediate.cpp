/*
 * Encodes an RGBA buffer into an in-memory PNG through libpng, or writes just the header part of
 * such a PNG to learn which chunks it would carry. Both entry points go through
 * write_intermediate, which tells the two jobs apart by whether row pointers are given. libpng's
 * callbacks share one WriteState: output bytes gather there, and a fatal error leaves its message
 * there before jumping back into write_intermediate, which turns it into an Error.
 */
#include "optimizer/formats/png/png_intermediate.h"

#include <png.h>

#include <csetjmp>
#include <string>

#include "optimizer/formats/png/png_chunks.h"
#include "util/byte_fields.h"

namespace pixlane::png {
namespace {

struct WriteState {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// libpng requires that an error handler never returns, so this one leaves by longjmp. The message
// is copied first because the landing point destroys the png struct before it builds the Error.
void on_error(png_structp png, png_const_charp message) {
    static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
// Warnings are dropped, so a profile that libpng rejects as a benign error disappears without a
// trace in the result.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t n) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->bytes.insert(state->bytes.end(), data, data + n);
}

// The one writer behind both entry points, so that the header written alone
// is the header of the whole file. Without rows only the signature, IHDR
// and the chunks before the image data are written.
Result<std::vector<std::uint8_t>> write_intermediate(const std::vector<png_bytep>* rows, std::uint32_t width,
                                                     std::uint32_t height, std::span<const std::uint8_t> icc_profile,
                                                     PngColorType color_type) {
    WriteState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) return Error{"out of memory"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error{"out of memory"};
    }
    // Every later libpng failure lands here. `png` and `info` are set before this point and not
    // changed after it, so their values are still valid for the cleanup. Keep objects with
    // destructors out of the code below: longjmp would skip them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Error{state.error};
    }
    png_set_write_fn(png, &state, on_write, nullptr);
    png_set_IHDR(png, info, width, height, 8,
                 color_type == PngColorType::GrayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The upper bound, 2^31 - 1, is PNG's limit on a chunk length and keeps the cast below
    // lossless. A larger profile is left out, not reported.
    if (!icc_profile.empty() && icc_profile.size() <= PNG_UINT_31_MAX) {
        // libpng checks the profile. With benign errors as warnings an unfit
        // profile is dropped instead of failing the file (turning them back
        // off would also make libpng's default application warnings errors).
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     static_cast<png_uint_32>(icc_profile.size()));
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    // png_write_info has by now emitted everything that precedes the image data, so the
    // header-only call stops here, without IDAT or IEND.
    if (rows) {
        png_write_image(png, const_cast<png_bytepp>(rows->data()));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return std::move(state.bytes);
}

}  // namespace

Result<std::vector<std::uint8_t>> intermediate_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, std::span<const std::uint8_t> icc_profile,
                                                   PngColorType color_type) {
    // A 2 x 3 image must bring exactly 24 bytes. The row pointers below rely on this, as libpng
    // gets no buffer length.
    if (rgba.size() != std::size_t{width} * height * 4) return Error{"pixel buffer does not match the image size"};
    std::span<const std::uint8_t> samples = rgba;
    std::size_t channels = 4;
    std::vector<std::uint8_t> gray_alpha;
    if (color_type == PngColorType::GrayAlpha) {
        // Two bytes per pixel instead of four: 8 RGBA bytes become 4, filled in two passes. Gray
        // is taken from red alone; green and blue are not compared with it.
        gray_alpha.resize(rgba.size() / 2);
        for (std::size_t i = 0; i < gray_alpha.size() / 2; ++i) {
            gray_alpha[i * 2] = rgba[i * 4];
            gray_alpha[i * 2 + 1] = rgba[i * 4 + 3];
        }
        samples = gray_alpha;
        channels = 2;
    }
    // The pointers refer into `rgba` or `gray_alpha`, which must outlive the write. With 100 gray
    // and alpha pixels per row, row 3 starts at byte 600.
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(samples.data() + y * std::size_t{width} * channels);
    return write_intermediate(&rows, width, height, icc_profile, color_type);
}

Result<std::vector<PngChunk>> intermediate_chunks(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> icc_profile, PngColorType color_type) {
    Result<std::vector<std::uint8_t>> header = write_intermediate(nullptr, width, height, icc_profile, color_type);
    if (!header) return Error{header.error()};
    // libpng's own output: signature, then well-formed chunks.
    const std::vector<std::uint8_t>& bytes = header.value();
    std::vector<PngChunk> kept;
    // Starts after the 8-byte signature. Each chunk adds 12 bytes to its data for length, type and
    // CRC, so the 13-byte IHDR moves `pos` from 8 to 33.
    for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
        const std::size_t length = be32_at(bytes, pos);
        const std::string type(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
        if (is_kept_ancillary(type))
            kept.push_back({type,
                            {bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length)}});
        pos += 12 + length;
    }
    return kept;
}

}  // namespace pixlane::png
