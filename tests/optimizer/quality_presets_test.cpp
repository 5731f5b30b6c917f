// The preset table: every quality preset's encoder numbers, pinned, so the
// numbers the encoders are given cannot drift.
#include "optimizer/quality_presets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pixlane {
namespace {

TEST(QualityPresets, EveryPresetMapsToItsEncoderNumbers) {
    struct Case {
        Quality quality;
        int jpeg;
        std::optional<QuantizationRange> quantization;
        int png_level;
        std::optional<int> webp;  // none: lossless
    };
    const Case cases[] = {
        {Quality::very_high(), 100, std::nullopt, 4, std::nullopt},
        {Quality::high(), 90, QuantizationRange{85, 100}, 3, 90},
        {Quality::mid(), 82, QuantizationRange{75, 90}, 2, 82},
        {Quality::low(), 70, QuantizationRange{60, 80}, 2, 70},
        // JPEG quality is clamped to 10..100.
        {Quality::custom(0), 10, QuantizationRange{40, 10}, 3, 10},
        {Quality::custom(5), 10, QuantizationRange{40, 10}, 3, 10},
        {Quality::custom(11), 11, QuantizationRange{40, 11}, 3, 11},
        // Up to 39 the minimum (40) lies above the maximum: the quantizer
        // refuses the range and the PNG stays full colour.
        {Quality::custom(39), 39, QuantizationRange{40, 39}, 3, 39},
        {Quality::custom(55), 55, QuantizationRange{40, 55}, 3, 55},
        {Quality::custom(56), 56, QuantizationRange{41, 56}, 3, 56},
        {Quality::custom(80), 80, QuantizationRange{65, 80}, 3, 80},
        {Quality::custom(94), 94, QuantizationRange{79, 94}, 3, 94},
        // From 95 on a custom PNG is lossless.
        {Quality::custom(95), 95, std::nullopt, 3, 95},
        {Quality::custom(150), 100, std::nullopt, 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.quality));
        EXPECT_EQ(jpeg_quality(c.quality), c.jpeg);
        EXPECT_EQ(png_quantization_range(c.quality), c.quantization);
        EXPECT_EQ(png_optimizer_level(c.quality), c.png_level);
        EXPECT_EQ(webp_lossy_quality(c.quality), c.webp);
    }
}

TEST(QualityPresets, VeryHighKeepsAPngAsPngAtLevelThree) {
    // Very High writes a PNG kept as PNG by optimizing its own bytes, at a
    // lower level than a conversion to PNG gets.
    EXPECT_EQ(very_high_png_optimizer_level(), 3);
}

}  // namespace
}  // namespace pixlane
