// Which embedded ICC profiles the encoders may carry into what they write.
#pragma once

#include <cstdint>
#include <span>

namespace pixlane {

// True for a profile that describes RGB pixels as an image carries them: the
// header's size matches, the 'acsp' signature is there, the colour space is
// 'RGB ' and the class is one an image embeds (input, display, output or
// colour space). Every encoder writes RGB samples, so a gray, CMYK or
// device-link profile would misdescribe the output and is left out.
bool fits_rgb_output(std::span<const std::uint8_t> profile);

}  // namespace pixlane
