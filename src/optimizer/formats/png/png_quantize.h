// Palette quantization with libimagequant: at most 256 RGBA colours,
// dithered. The encoder hands the result to the optimizer as it is and
// writes it as the intermediate PNG only when the optimizer fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane::png {

struct QuantizedImage {
    std::vector<std::uint8_t> indices;                 // one per pixel, rows top to bottom
    std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA entries
};

// Failure texts: "imagequant quality設定失敗: {}", "imagequant new_image失敗: {}",
// "imagequant quantize失敗: {}", "imagequant remap失敗: {}". The encoder
// drops them all.
Result<QuantizedImage> quantize_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                    int minimum, int maximum);

// Each pixel as the RGBA value of its palette entry.
std::vector<std::uint8_t> expanded_rgba(const QuantizedImage& image);

}  // namespace pixlane::png
