/*
 * Turns a decoded raster of 8 or 16 bits per sample into packed 8-bit RGBA or RGB. One template
 * walks the pixels in order, widens each to r, g, b, a and hands it to a lambda that appends the
 * bytes it needs. Images already in the target form skip the walk and are copied whole.
 */
#include "model/decoded_image.h"

#include <cstring>

namespace pixlane {
namespace {

template <class Emit>
void for_each_pixel(const DecodedImage& image, Emit emit) {
    const unsigned channels = channel_count(image.layout);
    const std::size_t count = std::size_t{image.width} * image.height;
    std::uint8_t px[4];
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            // Index of the sample within the whole image: green of pixel 2 in RGB is 2 * 3 + 1 =
            // 7, which is byte 14 when samples take two bytes.
            const std::size_t s = i * channels + c;
            if (image.bit_depth == 16) {
                std::uint16_t v;
                // The vector holds bytes, so memcpy reads the value without alignment or aliasing
                // trouble.
                std::memcpy(&v, image.pixels.data() + s * 2, 2);
                px[c] = scale_16_to_8(v);
            } else {
                px[c] = image.pixels[s];
            }
        }
        switch (image.layout) {
            case ChannelLayout::Gray: emit(px[0], px[0], px[0], std::uint8_t{255}); break;
            case ChannelLayout::GrayAlpha: emit(px[0], px[0], px[0], px[1]); break;
            case ChannelLayout::Rgb: emit(px[0], px[1], px[2], std::uint8_t{255}); break;
            case ChannelLayout::Rgba: emit(px[0], px[1], px[2], px[3]); break;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> to_rgba8(const DecodedImage& image) {
    if (image.layout == ChannelLayout::Rgba && image.bit_depth == 8) return image.pixels;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{image.width} * image.height * 4);
    for_each_pixel(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        out.push_back(r);
        out.push_back(g);
        out.push_back(b);
        out.push_back(a);
    });
    return out;
}

std::vector<std::uint8_t> to_rgb8(const DecodedImage& image) {
    if (image.layout == ChannelLayout::Rgb && image.bit_depth == 8) return image.pixels;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{image.width} * image.height * 3);
    for_each_pixel(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
        out.push_back(r);
        out.push_back(g);
        out.push_back(b);
    });
    return out;
}

}  // namespace pixlane
