// The preset table: the one place that maps a Quality to encoder numbers.
// The pipeline reads it and hands the encoders plain numbers.
#pragma once

#include <optional>

#include "model/batch_settings.h"
#include "optimizer/formats/png/png_encoder.h"

namespace pixlane {

// JPEG quality number 10..100 (Very High 100, High 90, Mid 82, Low 70,
// Custom v clamped to 10..100). Also the JPEG skip target, except Very High.
int jpeg_quality(const Quality& quality);

// libimagequant quality range; none means lossless (no quantization).
std::optional<QuantizationRange> png_quantization_range(const Quality& quality);

// WebP lossy quality number (the JPEG column: High 90, Mid 82, Low 70,
// Custom v clamped to 10..100); none at Very High, which writes lossless WebP.
std::optional<int> webp_lossy_quality(const Quality& quality);

// Effort level of the lossless PNG optimizer inside the PNG encoder.
int png_optimizer_level(const Quality& quality);

// Effort level of the Very High road, which optimizes a PNG kept as PNG
// from its own bytes (3).
int very_high_png_optimizer_level();

}  // namespace pixlane
