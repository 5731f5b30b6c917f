// The PNG encoder, writing real files and reading them back with libpng.
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "optimizer/formats/png/png_encoder.h"
#include "optimizer/formats/png/png_intermediate.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/quality_presets.h"
#include "support/image_metadata.h"
#include "support/png_testing.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;

// What the pipeline hands the encoder for a preset.
PngEncodeSettings settings_of(const Quality& quality) {
    return {png_quantization_range(quality), png_optimizer_level(quality)};
}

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
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>(255 - k),
                                           255};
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

// Pictures for the pinned outputs: full colour, quantizable, partial alpha,
// 16-bit gray, an ICC profile, and one large enough for several palette
// orderings and brute-force context rows.
std::vector<DecodedImage> pinned_pictures() {
    std::vector<DecodedImage> pictures = {noisy_photo()};
    pictures.push_back(rgba_image(96, 64, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3),
                                           static_cast<std::uint8_t>(x + y), 255};
    }));
    pictures.push_back(rgba_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
        const auto k = static_cast<std::uint8_t>(mix(x / 2, y / 2, 7) % 200);
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>(255 - k),
                                           255};
    }));
    pictures.push_back(rgba_image(64, 64, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 90,
                                           static_cast<std::uint8_t>(x * 4 + 2)};
    }));
    DecodedImage gray{64, 64, ChannelLayout::Gray, 16, {}};
    for (std::uint32_t i = 0; i < 64 * 64; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 16 + (mix(i, 0, 0) & 15));
        gray.pixels.resize(gray.pixels.size() + 2);
        std::memcpy(gray.pixels.data() + gray.pixels.size() - 2, &v, 2);
    }
    pictures.push_back(gray);
    DecodedImage with_profile = test::gradient_image(80, 60, ChannelLayout::Rgb);
    with_profile.icc_profile = test::rgb_icc_profile();
    pictures.push_back(with_profile);
    pictures.push_back(rgba_image(320, 200, [](std::uint32_t x, std::uint32_t y) {
        auto wave = [&](std::uint32_t c) {
            return static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) / 3 + (mix(x, y, c) & 7));
        };
        return std::array<std::uint8_t, 4>{wave(0), wave(1), wave(2),
                                           static_cast<std::uint8_t>(y < 100 ? 255 : 255 - y / 2)};
    }));
    return pictures;
}

// What the encoder writes is pinned byte for byte over presets that
// quantize, fall back to full colour, or never quantize; speed work on the
// encoder must not change a single output.
TEST_F(PngEncoderTest, OutputsStayByteIdentical) {
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (const DecodedImage& image : pinned_pictures())
        for (const Quality& q : {Quality::very_high(), Quality::high(), Quality::mid(), Quality::low(),
                                 Quality::custom(95), Quality::custom(60), Quality::custom(30)}) {
            const std::vector<std::uint8_t> png = encode(image, settings_of(q));
            for (int shift = 0; shift < 64; shift += 8)
                digest = (digest ^ ((png.size() >> shift) & 0xFF)) * 0x100000001B3ull;
            for (std::uint8_t b : png) digest = (digest ^ b) * 0x100000001B3ull;
        }
#ifdef _WIN32
    // The quantizer's gamma conversion calls powf and pow, which the Windows C
    // runtime rounds differently from glibc in the last place for a few
    // values: the 320x200 RGBA picture at Mid and Custom 60 gets another
    // palette there (every other output is the same). Pinned per system.
    constexpr std::uint64_t kPinned = 0x2291fd578047e5e6ull;
#else
    constexpr std::uint64_t kPinned = 0x1f4e187abbc0c9a6ull;
#endif
    EXPECT_EQ(digest, kPinned) << "0x" << std::hex << digest;
}

// Both sides of the first pass: an output the full encode makes just
// smaller than the size to beat is still written, byte for byte; one far
// above it is given up before the final compression, nothing written.
TEST_F(PngEncoderTest, OutputThatCannotBeatTheSizeToBeatIsNotWritten) {
    for (const Quality& q : {Quality::high(), Quality::custom(95), Quality::low()}) {
        for (const DecodedImage& image : {noisy_photo(), pinned_pictures().back()}) {
            const std::vector<std::uint8_t> full = encode(image, settings_of(q));
            struct Side {
                std::uint64_t size_to_beat;
                Encoded expected;
            };
            for (const Side side :
                 {Side{full.size() + 1, Encoded::Written}, Side{full.size() / 4, Encoded::CannotWin}}) {
                const fs::path path = dir_ / ("beat" + std::to_string(counter_++) + ".png");
                Result<platform::WritableFile> file = platform::WritableFile::create(path);
                ASSERT_TRUE(file.ok());
                const Result<Encoded> status = encode_png(image, settings_of(q), file.value(), side.size_to_beat);
                ASSERT_TRUE(status.ok()) << status.error();
                ASSERT_TRUE(file.value().close().ok());
                EXPECT_EQ(status.value(), side.expected) << to_text(q) << ", size to beat " << side.size_to_beat;
                const std::vector<std::uint8_t> written = test::read_bytes(path);
                if (side.expected == Encoded::Written) {
                    EXPECT_EQ(written, full) << to_text(q);
                } else {
                    EXPECT_TRUE(written.empty()) << to_text(q);
                }
            }
        }
    }
}

// A gray profile fits only a gray PNG: a gray image keeps it and is written
// gray, byte for byte what the optimizer makes of the gray and alpha PNG the
// encoder stands for (the output when the optimizer is not used). A colour
// image is written without it.
TEST_F(PngEncoderTest, GrayProfileKeepsAGrayImageGray) {
    const std::vector<std::uint8_t> gray_profile = test::gray_icc_profile();
    for (const ChannelLayout layout : {ChannelLayout::Gray, ChannelLayout::GrayAlpha}) {
        for (const PngEncodeSettings& settings : {kVeryHigh, kHigh}) {
            SCOPED_TRACE(std::to_string(channel_count(layout)) + " channels, level " +
                         std::to_string(settings.optimizer_level));
            DecodedImage image = test::noise_image(40, 30, layout, 8, 5);
            image.icc_profile = gray_profile;
            const std::vector<std::uint8_t> out = encode(image, settings);
            EXPECT_EQ(test::png_icc_profile(out), gray_profile);
            const test::LibpngImage got = decoded(out);
            EXPECT_TRUE(got.color_type == 0 || got.color_type == 4) << got.color_type;
            if (settings.quantization) continue;
            EXPECT_EQ(got.rgba16, widened(to_rgba8(image)));
            const Result<std::vector<std::uint8_t>> intermediate =
                png::intermediate_png(to_rgba8(image), image.width, image.height, gray_profile,
                                      png::PngColorType::GrayAlpha);
            ASSERT_TRUE(intermediate.ok()) << intermediate.error();
            EXPECT_EQ(test::png_icc_profile(intermediate.value()), gray_profile);
            const Result<std::vector<std::uint8_t>> optimized =
                optimize_png(intermediate.value(), settings.optimizer_level, png::ExifChunk::Keep);
            ASSERT_TRUE(optimized.ok()) << optimized.error();
            EXPECT_EQ(optimized.value(), out);
        }
    }
    DecodedImage colour = noisy_photo();
    colour.icc_profile = gray_profile;
    EXPECT_EQ(test::png_icc_profile(encode(colour, kVeryHigh)), std::nullopt);
}

// A size libpng refuses to write fails the file with the PNG writer's own
// text, as when the full-colour PNG was written first, and writes nothing.
TEST_F(PngEncoderTest, SizeThePngWriterRefusesFailsWithItsText) {
    const DecodedImage wide{1'000'001, 1, ChannelLayout::Rgba, 8, std::vector<std::uint8_t>(4'000'004, 200)};
    const Result<std::vector<std::uint8_t>> writer = png::intermediate_png(wide.pixels, wide.width, wide.height);
    ASSERT_FALSE(writer.ok());
    for (const Quality& q : {Quality::high(), Quality::very_high()}) {
        const fs::path path = dir_ / ("wide" + std::to_string(counter_++) + ".png");
        Result<platform::WritableFile> file = platform::WritableFile::create(path);
        ASSERT_TRUE(file.ok());
        const Result<Encoded> status = encode_png(wide, settings_of(q), file.value());
        ASSERT_TRUE(file.value().close().ok());
        ASSERT_FALSE(status.ok()) << to_text(q);
        EXPECT_EQ(status.error(), "PNG encode失敗: " + writer.error()) << to_text(q);
        EXPECT_EQ(fs::file_size(path), 0u) << to_text(q);
    }
}

#ifndef _WIN32  // /dev/full, the device whose writes always fail, is Linux's
TEST_F(PngEncoderTest, WriteFailureReportsOutputError) {
    Result<platform::WritableFile> file = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(file.ok());
    const auto status = encode_png(noisy_photo(), kMid, file.value());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("PNG出力失敗: ", 0), 0u) << status.error();
}
#endif

}  // namespace
}  // namespace pixlane
