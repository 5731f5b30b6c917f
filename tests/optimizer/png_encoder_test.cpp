// The PNG encoder, writing real files and reading them back with libpng.
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "optimizer/formats/png/png_encoder.h"
#include "support/png_testing.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;

std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

DecodedImage rgba_image(std::uint32_t w, std::uint32_t h, auto pixel) {
    DecodedImage image{w, h, ChannelLayout::Rgba, 8, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            image.pixels.insert(image.pixels.end(), p.begin(), p.end());
        }
    return image;
}

// Smooth colour gradients with strong noise: far too many colours for a
// palette at high quality.
DecodedImage noisy_photo() {
    return rgba_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
        auto n = [&](std::uint32_t c) { return static_cast<std::uint8_t>(mix(x, y, c)); };
        return std::array<std::uint8_t, 4>{n(0), n(1), n(2), 255};
    });
}

// What the presets give the encoder (the preset table's test pins them).
const PngEncodeSettings kHigh{QuantizationRange{85, 100}, 3};
const PngEncodeSettings kMid{QuantizationRange{75, 90}, 2};
const PngEncodeSettings kLow{QuantizationRange{60, 80}, 2};
const PngEncodeSettings kVeryHigh{std::nullopt, 4};

class PngEncoderTest : public ::testing::Test {
protected:
    std::vector<std::uint8_t> encode(const DecodedImage& image, const PngEncodeSettings& settings) {
        const fs::path path = dir_ / ("out" + std::to_string(counter_++) + ".png");
        Result<platform::WritableFile> file = platform::WritableFile::create(path);
        EXPECT_TRUE(file.ok());
        const auto status = encode_png(image, settings, file.value());
        EXPECT_TRUE(status.ok()) << status.error();
        EXPECT_TRUE(file.value().close().ok());
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static test::LibpngImage decoded(const std::vector<std::uint8_t>& png) {
        test::LibpngImage image = test::decode_with_libpng(png);
        EXPECT_TRUE(image.ok) << image.error;
        return image;
    }

    static std::vector<std::uint16_t> widened(const std::vector<std::uint8_t>& rgba8) {
        std::vector<std::uint16_t> out;
        for (std::uint8_t v : rgba8) out.push_back(static_cast<std::uint16_t>(v * 257));
        return out;
    }

    test::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
    int counter_ = 0;
};

TEST_F(PngEncoderTest, RefusedQuantizationRangeEqualsNoQuantization) {
    // A minimum above the maximum (Custom 30 asks for 40 to 30): the quantizer
    // refuses, leaving exactly what no quantization (Custom 95) writes.
    const DecodedImage image = rgba_image(64, 48, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                           static_cast<std::uint8_t>(mix(x, y, 0) % 8), 255};
    });
    const std::vector<std::uint8_t> thirty = encode(image, {QuantizationRange{40, 30}, 3});
    EXPECT_EQ(thirty, encode(image, {std::nullopt, 3}));
    EXPECT_EQ(decoded(thirty).rgba16, widened(image.pixels));
}

TEST_F(PngEncoderTest, QualityTooLowFallsBackToExactFullColour) {
    const DecodedImage image = noisy_photo();
    const std::vector<std::uint8_t> png = encode(image, kHigh);
    const test::LibpngImage got = decoded(png);
    EXPECT_NE(got.color_type, 3);
    EXPECT_EQ(got.rgba16, widened(image.pixels));
}

TEST_F(PngEncoderTest, OpaqueImageWith200ColoursBecomesIndexedWithoutTrns) {
    const DecodedImage image = rgba_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
        const auto k = static_cast<std::uint8_t>(mix(x / 2, y / 2, 7) % 200);
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>(255 - k), 255};
    });
    for (const PngEncodeSettings& settings : {kHigh, kVeryHigh}) {
        const bool quantized = settings.quantization.has_value();
        SCOPED_TRACE(quantized ? "quantized" : "lossless");
        const std::vector<std::uint8_t> png = encode(image, settings);
        const test::LibpngImage got = decoded(png);
        EXPECT_EQ(got.color_type, 3);
        const std::vector<std::string> names = test::chunk_names(png);
        EXPECT_EQ(std::count(names.begin(), names.end(), "tRNS"), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
        // Without quantization the palette holds the exact colours.
        if (!quantized) {
            EXPECT_EQ(got.rgba16, widened(image.pixels));
        }
    }
}

TEST_F(PngEncoderTest, PartialAlphaSurvivesQuantization) {
    const DecodedImage image = rgba_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 90,
                                           static_cast<std::uint8_t>(x * 4 + 2)};
    });
    const std::vector<std::uint8_t> png = encode(image, kLow);
    const test::LibpngImage got = decoded(png);
    EXPECT_EQ(got.color_type, 3);  // quantized: indexed with tRNS
    std::set<std::uint16_t> alphas;
    double error = 0;
    for (std::size_t i = 0; i < image.pixels.size() / 4; ++i) {
        alphas.insert(got.rgba16[i * 4 + 3]);
        error += std::abs(got.rgba16[i * 4 + 3] / 257.0 - image.pixels[i * 4 + 3]);
    }
    EXPECT_GT(alphas.size(), 8u);
    EXPECT_LT(error / (64 * 64), 8.0);  // mean alpha error in 8-bit steps
}

TEST_F(PngEncoderTest, SixteenBitGrayComesOutEightBit) {
    DecodedImage image{64, 64, ChannelLayout::Gray, 16, {}};
    for (std::uint32_t i = 0; i < 64 * 64; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 16 + (mix(i, 0, 0) & 15));
        image.pixels.push_back(0);
        image.pixels.push_back(0);
        std::memcpy(image.pixels.data() + image.pixels.size() - 2, &v, 2);
    }
    const std::vector<std::uint8_t> png = encode(image, kLow);
    const test::LibpngImage got = decoded(png);
    EXPECT_LE(got.bit_depth, 8);
    const std::vector<std::uint8_t> working = to_rgba8(image);
    double error = 0;
    for (std::size_t i = 0; i < working.size(); ++i) error += std::abs(got.rgba16[i] / 257.0 - working[i]);
    EXPECT_LT(error / static_cast<double>(working.size()), 6.0);
}

TEST_F(PngEncoderTest, WriteFailureReportsOutputError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Result<platform::WritableFile> file = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(file.ok());
    const auto status = encode_png(noisy_photo(), kMid, file.value());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("PNG出力失敗: ", 0), 0u) << status.error();
}

}  // namespace
}  // namespace pixlane
