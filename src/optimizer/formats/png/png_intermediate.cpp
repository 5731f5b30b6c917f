#include "optimizer/formats/png/png_intermediate.h"

#include <png.h>

#include <csetjmp>
#include <string>

namespace pixlane::png {
namespace {

struct WriteState {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void on_error(png_structp png, png_const_charp message) {
    static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t n) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->bytes.insert(state->bytes.end(), data, data + n);
}

}  // namespace

Result<std::vector<std::uint8_t>> intermediate_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, std::span<const std::uint8_t> icc_profile) {
    WriteState state;
    if (rgba.size() != std::size_t{width} * height * 4) return Error{"pixel buffer does not match the image size"};
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + y * std::size_t{width} * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) return Error{"out of memory"};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error{"out of memory"};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Error{state.error};
    }
    png_set_write_fn(png, &state, on_write, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(state.bytes);
}

}  // namespace pixlane::png
