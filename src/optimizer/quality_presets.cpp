/*
 * Turns a Quality into plain encoder numbers by switching on its kind; `value` counts for Custom
 * alone. An empty optional is an answer, not a failure: it selects lossless output. WebP borrows
 * the JPEG number, so changing that table moves both formats.
 */
#include "optimizer/quality_presets.h"

#include <algorithm>

namespace pixlane {

int jpeg_quality(const Quality& quality) {
    switch (quality.kind) {
        case QualityKind::VeryHigh: return 100;
        case QualityKind::High: return 90;
        case QualityKind::Mid: return 82;
        case QualityKind::Low: return 70;
        case QualityKind::Custom: return std::clamp<int>(quality.value, 10, 100);
    }
    return 90;
}

std::optional<QuantizationRange> png_quantization_range(const Quality& quality) {
    switch (quality.kind) {
        case QualityKind::VeryHigh: return std::nullopt;
        case QualityKind::High: return QuantizationRange{85, 100};
        case QualityKind::Mid: return QuantizationRange{75, 90};
        case QualityKind::Low: return QuantizationRange{60, 80};
        case QualityKind::Custom: {
            // Tested before the floor of 10 below, so the maximum never passes 94: Custom 94 gives
            // 79..94, 50 gives 40..50.
            if (quality.value >= 95) return std::nullopt;
            const int maximum = std::max<int>(quality.value, 10);
            // For values up to 39 the minimum (40) exceeds the maximum; the
            // quantizer refuses that range and the PNG stays full colour.
            const int minimum = std::max(40, std::max(0, maximum - 15));
            return QuantizationRange{minimum, maximum};
        }
    }
    return std::nullopt;
}

std::optional<int> webp_lossy_quality(const Quality& quality) {
    // Must precede the call, which would return 100, a lossy setting, for Very High.
    if (quality.kind == QualityKind::VeryHigh) return std::nullopt;
    return jpeg_quality(quality);
}

int very_high_png_optimizer_level() { return 3; }

int png_optimizer_level(const Quality& quality) {
    switch (quality.kind) {
        case QualityKind::VeryHigh: return 4;
        case QualityKind::High: return 3;
        case QualityKind::Mid: return 2;
        case QualityKind::Low: return 2;
        // The same effort whatever the value: Custom 10 and Custom 100 both get 3.
        case QualityKind::Custom: return 3;
    }
    return 3;
}

}  // namespace pixlane
