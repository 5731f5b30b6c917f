// The pixel side of the two transforms the writer applies: the RGBA working
// image packed as ARGB words, green subtracted from red and blue, then the
// residuals of the top predictor. The writer describes them in the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "model/decoded_image.h"

namespace pixlane::vp8l {

// An ARGB image the transforms work on in place.
struct ArgbImage {
    std::unique_ptr<std::uint32_t[]> words;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::span<std::uint32_t> pixels() const { return {words.get(), std::size_t{width} * height}; }
};

// The image the main coder codes: the working image after subtract-green
// and the top predictor (every block uses it; the format fixes the first
// row). Throws std::bad_alloc when the memory is not there.
ArgbImage residual_image(const DecodedImage& image);

}  // namespace pixlane::vp8l
