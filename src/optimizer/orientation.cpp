#include "optimizer/orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pixlane {
namespace {

// Tiles keep the column-wise reads of 5-8 within a few cache lines.
constexpr std::uint32_t kTile = 64;

// Where the pixel shown at (x, y) of the upright image is stored: one step
// in x or y of the output moves the source position by these strides.
struct SourceWalk {
    std::ptrdiff_t origin = 0;  // source pixel index of output (0, 0)
    std::ptrdiff_t step_x = 0;  // per output column
    std::ptrdiff_t step_y = 0;  // per output row
};

SourceWalk walk_for(std::uint8_t orientation, std::ptrdiff_t w, std::ptrdiff_t h) {
    // Source index of (sx, sy) is sy * w + sx.
    switch (orientation) {
        case 2: return {w - 1, -1, w};                 // (w-1-x, y)
        case 3: return {(h - 1) * w + w - 1, -1, -w};  // (w-1-x, h-1-y)
        case 4: return {(h - 1) * w, 1, -w};           // (x, h-1-y)
        case 5: return {0, w, 1};                      // (y, x)
        case 6: return {(h - 1) * w, -w, 1};           // (y, h-1-x)
        case 7: return {(h - 1) * w + w - 1, -w, -1};  // (w-1-y, h-1-x)
        case 8: return {w - 1, w, -1};                 // (w-1-y, x)
        default: return {0, 1, w};
    }
}

template <std::size_t kPixelBytes>
void remap(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t out_width, std::uint32_t out_height,
           const SourceWalk& walk) {
    for (std::uint32_t ty = 0; ty < out_height; ty += kTile) {
        const std::uint32_t y_end = std::min(out_height, ty + kTile);
        for (std::uint32_t tx = 0; tx < out_width; tx += kTile) {
            const std::uint32_t x_end = std::min(out_width, tx + kTile);
            for (std::uint32_t y = ty; y < y_end; ++y) {
                std::uint8_t* out = dst + (std::size_t{y} * out_width + tx) * kPixelBytes;
                std::ptrdiff_t at = walk.origin + walk.step_y * std::ptrdiff_t{y} + walk.step_x * std::ptrdiff_t{tx};
                for (std::uint32_t x = tx; x < x_end; ++x, at += walk.step_x, out += kPixelBytes) {
                    std::memcpy(out, src + at * static_cast<std::ptrdiff_t>(kPixelBytes), kPixelBytes);
                }
            }
        }
    }
}

}  // namespace

void apply_orientation(DecodedImage& image, std::uint8_t orientation) {
    if (orientation < 2 || orientation > 8) return;
    const bool swaps = orientation >= 5;
    const std::uint32_t out_width = swaps ? image.height : image.width;
    const std::uint32_t out_height = swaps ? image.width : image.height;
    const std::size_t pixel_bytes = channel_count(image.layout) * (image.bit_depth == 16 ? 2u : 1u);
    const std::size_t total = std::size_t{image.width} * image.height * pixel_bytes;
    if (image.pixels.size() < total) return;  // not a whole image: nothing sensible to turn

    std::vector<std::uint8_t> turned(total);
    const SourceWalk walk = walk_for(orientation, image.width, image.height);
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = turned.data();
    switch (pixel_bytes) {
        case 1: remap<1>(src, dst, out_width, out_height, walk); break;
        case 2: remap<2>(src, dst, out_width, out_height, walk); break;
        case 3: remap<3>(src, dst, out_width, out_height, walk); break;
        case 4: remap<4>(src, dst, out_width, out_height, walk); break;
        case 6: remap<6>(src, dst, out_width, out_height, walk); break;
        default: remap<8>(src, dst, out_width, out_height, walk); break;
    }
    image.pixels = std::move(turned);  // the stored buffer goes here
    image.width = out_width;
    image.height = out_height;
    // Turned a quarter, 4:2:2 chroma becomes 4:4:0.
    if (swaps) std::swap(image.chroma.across, image.chroma.down);
}

}  // namespace pixlane
