// Which embedded ICC profiles the encoders may carry into what they write.
#pragma once

#include <cstdint>
#include <span>

namespace pixlane {

// True for a profile that describes RGB pixels as an image carries them: the
// header's size matches, the 'acsp' signature is there, the colour space is
// 'RGB ' and the class is one an image embeds (input, display, output or
// colour space). A CMYK or device-link profile would misdescribe any output
// and is left out.
bool fits_rgb_output(std::span<const std::uint8_t> profile);

// The same for gray pixels (colour space 'GRAY'): only an output that stores
// gray samples can carry such a profile, so the PNG and JPEG encoders carry
// it for a gray image and write that image gray. WebP outputs hold colour
// samples and leave it out.
bool fits_gray_output(std::span<const std::uint8_t> profile);

}  // namespace pixlane
