// Palette quantization with libimagequant: at most 256 RGBA colours,
// dithered, expanded back to RGBA and written as the intermediate PNG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace pixlane::png {

// Failure texts: "imagequant quality設定失敗: {}", "imagequant new_image失敗: {}",
// "imagequant quantize失敗: {}", "imagequant remap失敗: {}",
// "quantized PNG出力失敗: {}". The encoder drops them all. `icc_profile` is
// written into the quantized PNG as into the full-colour one.
Result<std::vector<std::uint8_t>> quantize_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, int minimum, int maximum,
                                               std::span<const std::uint8_t> icc_profile = {});

}  // namespace pixlane::png
