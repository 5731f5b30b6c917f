// Lossless reductions of a raster: every form returned decodes to exactly the
// same RGBA pixels, fully transparent pixels keeping their colour.
#pragma once

#include <optional>
#include <vector>

#include "optimizer/formats/png/png_format.h"

namespace pixlane::png {

// 16-bit samples whose high and low bytes are equal everywhere (the key too)
// become 8-bit samples; decoders widen them back by byte replication.
std::optional<PngRaster> reduced_to_8_bit(const PngRaster& raster);

struct ReductionRules {
    // With an ICC profile the colour space of the profile must match the
    // image: gray stays gray, colour stays colour.
    bool keep_gray_and_colour_apart = false;
};

// The smallest direct form (fewest channels, alpha as a colour key where
// exact, smallest gray depth) followed by the palette forms when the image
// has at most 256 colours, one per palette ordering. Never empty.
std::vector<PngRaster> reduced_candidates(const PngRaster& raster, const ReductionRules& rules);

}  // namespace pixlane::png
