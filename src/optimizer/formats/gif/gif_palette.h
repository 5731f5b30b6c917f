// From the RGBA working image to palette indices: alpha normalization, the
// exact sorted palette for up to 256 colours, NeuQuant above that.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pixlane::gif {

constexpr unsigned kNeuQuantSampleFactor = 10;

struct IndexedImage {
    std::vector<std::array<std::uint8_t, 3>> palette;  // 1..256 RGB entries
    std::vector<std::uint8_t> indices;                 // one per pixel
    std::optional<std::uint8_t> transparent;           // set when any pixel had alpha 0
};

// Alpha 1-255 becomes 255; every alpha-0 pixel takes the colour of the
// first one. True when the image has a transparent colour.
bool normalize_alpha(std::vector<std::uint8_t>& rgba);

// Palette and indices of a normalized image (non-empty).
IndexedImage index_colours(const std::vector<std::uint8_t>& rgba, bool has_transparent);

}  // namespace pixlane::gif
