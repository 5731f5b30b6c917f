#include "optimizer/formats/webp/vp8l_transforms.h"

#include <vector>

namespace pixlane::vp8l {
namespace {

// The RGBA working image packed as ARGB words. 8-bit RGB and RGBA input is
// packed directly; other layouts go through the shared conversion.
// Every word is written, so the buffer is left uninitialized (a zeroing pass
// over a large image costs as much as the conversion).
ArgbImage working_argb(const DecodedImage& image) {
    ArgbImage argb{nullptr, image.width, image.height};
    const std::size_t count = std::size_t{image.width} * image.height;
    argb.words = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    std::uint32_t* out = argb.words.get();
    if (image.bit_depth == 8 && image.layout == ChannelLayout::Rgb) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &image.pixels[i * 3];
            out[i] = 0xff000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
        return argb;
    }
    const bool direct = image.bit_depth == 8 && image.layout == ChannelLayout::Rgba;
    std::vector<std::uint8_t> converted;
    if (!direct) converted = to_rgba8(image);
    const std::uint8_t* rgba = direct ? image.pixels.data() : converted.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        out[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    return argb;
}

void subtract_green(std::span<std::uint32_t> argb) {
    for (auto& px : argb) {
        const std::uint32_t green = (px >> 8) & 0xff;
        const std::uint32_t red_blue = ((px & 0x00ff00ffu) + 0x01000100u - (green << 16 | green)) & 0x00ff00ffu;
        px = (px & 0xff00ff00u) | red_blue;
    }
}

std::uint32_t subtract_pixels(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t alpha_green = 0x00ff00ffu + (a & 0xff00ff00u) - (b & 0xff00ff00u);
    const std::uint32_t red_blue = 0xff00ff00u + (a & 0x00ff00ffu) - (b & 0x00ff00ffu);
    return (alpha_green & 0xff00ff00u) | (red_blue & 0x00ff00ffu);
}

// Residuals of the top predictor in every block, in place: walking
// backwards, each pixel's upper and left neighbours are still original. The
// format fixes the first row (left neighbour, the first pixel from opaque
// black).
void to_top_residuals(std::span<std::uint32_t> argb, std::uint32_t width) {
    for (std::size_t i = argb.size(); i-- > width;) argb[i] = subtract_pixels(argb[i], argb[i - width]);
    for (std::size_t x = width; x-- > 1;) argb[x] = subtract_pixels(argb[x], argb[x - 1]);
    argb[0] = subtract_pixels(argb[0], 0xff000000u);
}

}  // namespace

ArgbImage residual_image(const DecodedImage& image) {
    ArgbImage argb = working_argb(image);
    subtract_green(argb.pixels());
    to_top_residuals(argb.pixels(), argb.width);
    return argb;
}

}  // namespace pixlane::vp8l
