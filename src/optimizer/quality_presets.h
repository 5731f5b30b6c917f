// The preset table: the one place that maps a Quality to encoder numbers.
#pragma once

#include <optional>

#include "model/batch_settings.h"

namespace pixlane {

// JPEG quality number 10..100 (Very High 100, High 90, Mid 82, Low 70,
// Custom v clamped to 10..100). Also the JPEG skip target, except Very High.
int jpeg_quality(const Quality& quality);

struct QuantizationRange {
    int minimum = 0;
    int maximum = 100;
    friend bool operator==(const QuantizationRange&, const QuantizationRange&) = default;
};

// libimagequant quality range; none means lossless (no quantization).
std::optional<QuantizationRange> png_quantization_range(const Quality& quality);

// Effort level of the lossless PNG optimizer inside the PNG encoder.
int png_optimizer_level(const Quality& quality);

}  // namespace pixlane
