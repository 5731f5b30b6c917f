// Entropy coding of one ARGB image in VP8L: backward references, colour
// cache choice, optional meta prefix codes, prefix codes and the coded data.
#pragma once

#include <cstdint>
#include <span>

#include "optimizer/formats/webp/vp8l_bit_writer.h"

namespace pixlane::vp8l {

enum class ImageRole : std::uint8_t {
    Main,      // the pixels: may use meta prefix codes
    SubImage,  // transform or entropy data: one code group, no meta bit
};

void write_coded_image(BitWriter& out, std::span<const std::uint32_t> argb, std::uint32_t xsize, std::uint32_t ysize,
                       ImageRole role);

}  // namespace pixlane::vp8l
