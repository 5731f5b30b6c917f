// Turning decoded pixels upright by an EXIF orientation, so an output that
// carries no orientation tag shows as its original did.
#pragma once

#include <cstdint>

#include "model/decoded_image.h"

namespace pixlane {

// Applies orientation 2-8 (1 and anything else leave the image as it is):
// 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom, 5 transpose,
// 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 anticlockwise. 5-8 swap
// width and height. Any layout and bit depth; one new pixel buffer, and the
// old one is released before returning. Throws std::bad_alloc like any
// allocation.
void apply_orientation(DecodedImage& image, std::uint8_t orientation);

}  // namespace pixlane
