/*
 * Runs encode_webp on synthetic images, writes real files and judges them twice: by their raw RIFF
 * bytes and by what libwebp reads back. make_image draws the source from a case, encode_to_file or
 * encode_to_beat runs the encoder, and le32 and chunk_names take the container apart. Decoded
 * pixels are compared with to_rgba8 of the same source, so the encoder's output is checked by a
 * decoder that shares no state with it. The tests go from exact lossless output through size
 * limits, lossy qualities and metadata to a failing device.
 */
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "optimizer/formats/webp/webp_encoder.h"
#include "platform/platform.h"
#include "support/encoded_file.h"
#include "support/image_metadata.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;

// What each value looks like is decided in make_image. A new value needs a case there, or px would
// be read uninitialised, and one in pattern_name.
enum class Pattern { Flat, Gradient, Noise, FewColours, Stripes, Mixed };

// The four fields together also make up the name of a round-trip test, so no two cases in that
// suite may agree in all of them.
struct WebpCase {
    std::uint32_t width;
    std::uint32_t height;
    Pattern pattern;
    ChannelLayout layout;
};

// The result becomes part of a parameterised test's name, where GoogleTest accepts letters, digits
// and underscores, so the names hold no spaces or hyphens.
std::string pattern_name(Pattern p) {
    switch (p) {
        case Pattern::Flat: return "Flat";
        case Pattern::Gradient: return "Gradient";
        case Pattern::Noise: return "Noise";
        case Pattern::FewColours: return "FewColours";
        case Pattern::Stripes: return "Stripes";
        case Pattern::Mixed: return "Mixed";
    }
    return "?";
}

std::string layout_name(ChannelLayout l) {
    switch (l) {
        case ChannelLayout::Gray: return "Gray";
        case ChannelLayout::GrayAlpha: return "GrayAlpha";
        case ChannelLayout::Rgb: return "Rgb";
        case ChannelLayout::Rgba: return "Rgba";
    }
    return "?";
}

// Works out a full RGBA sample for every pixel and then keeps the channels the layout has. The
// same case gives the same image on every run, which lets tests compare separate encodes byte for
// byte.
DecodedImage make_image(const WebpCase& c) {
    DecodedImage image;
    image.width = c.width;
    image.height = c.height;
    image.layout = c.layout;
    const unsigned channels = channel_count(c.layout);
    image.pixels.resize(std::size_t{c.width} * c.height * channels);
    // The seed depends on the size alone: 7x5 gives 7 * 131 + 5 = 922. Two layouts of one size and
    // pattern therefore start from the same samples.
    std::mt19937 rng(c.width * 131u + c.height);
    // The third entry is red with alpha 0, so a lossless encode that cleared colours under
    // transparent pixels would fail the comparison; the fourth is half transparent.
    const std::uint8_t palette[5][4] = {
        {255, 255, 255, 255}, {0, 0, 0, 255}, {200, 30, 30, 0}, {30, 90, 200, 128}, {10, 200, 10, 255}};
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            std::uint8_t px[4];
            switch (c.pattern) {
                case Pattern::Flat: px[0] = 40, px[1] = 120, px[2] = 200, px[3] = 77; break;
                case Pattern::Gradient:
                    // The casts wrap modulo 256, so on wide images the ramp is a sawtooth: x =
                    // 100, y = 0 gives 300, stored as 44.
                    px[0] = static_cast<std::uint8_t>(x * 3 + y);
                    px[1] = static_cast<std::uint8_t>(x + y * 2);
                    px[2] = static_cast<std::uint8_t>(x ^ y);
                    px[3] = static_cast<std::uint8_t>(255 - (x + y) / 4);
                    break;
                case Pattern::Noise:
                    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
                    break;
                // Cells of 7x5 pixels step through the palette, and a random bit picks one of two
                // neighbouring entries. At x = 14, y = 5 the sum is 2 + 1 plus 0 or 1, so entry 3
                // or 4.
                case Pattern::FewColours: std::memcpy(px, palette[(x / 7 + y / 5 + rng() % 2) % 5], 4); break;
                // Diagonal bands three pixels wide, cycling through the first three palette
                // entries: x + y = 7 gives 7 / 3 = 2, the transparent red.
                case Pattern::Stripes: std::memcpy(px, palette[((x + y) / 3) % 3], 4); break;
                case Pattern::Mixed:
                    // Regions with different statistics: noise, flat text-like
                    // strokes, a smooth ramp (exercises per-region codes).
                    if (y < c.height / 2 && x < c.width / 2) {
                        // The mask keeps the noise within 0 to 63. Alpha is drawn as well and then
                        // overwritten with 255, so this quarter is opaque.
                        for (auto& v : px) v = static_cast<std::uint8_t>(rng() & 0x3f);
                        px[3] = 255;
                    } else if (y < c.height / 2) {
                        std::memcpy(px, palette[(x % 9 < 2 || y % 11 < 2) ? 1 : 0], 4);
                    } else {
                        // Alpha alternates between 0 and 255 by column while the colours ramp on,
                        // so half of these columns carry colour under full transparency.
                        px[0] = static_cast<std::uint8_t>(x / 3), px[1] = static_cast<std::uint8_t>(y / 2);
                        px[2] = 90, px[3] = static_cast<std::uint8_t>(x % 2 ? 255 : 0);
                    }
                    break;
            }
            // Widening y first makes the whole product a size_t, so the offset is not computed in
            // 32 bits.
            std::uint8_t* out = &image.pixels[(std::size_t{y} * c.width + x) * channels];
            switch (c.layout) {
                // Gray layouts take the green sample as their grey value; alpha, where there is
                // one, comes from px[3].
                case ChannelLayout::Gray: out[0] = px[1]; break;
                case ChannelLayout::GrayAlpha: out[0] = px[1], out[1] = px[3]; break;
                case ChannelLayout::Rgb: std::memcpy(out, px, 3); break;
                case ChannelLayout::Rgba: std::memcpy(out, px, 4); break;
            }
        }
    }
    return image;
}

// Encodes into a real file and returns its bytes, or the error text.
Result<std::string> encode_to_file(const DecodedImage& image, const fs::path& path,
                                   const WebpEncodeSettings& settings = {}) {
    return test::bytes_written_by(path, [&](platform::WritableFile& out) { return encode_webp(image, settings, out); });
}

// Giving up is not an error: `how` then holds Encoded::CannotWin. The bytes are also empty when
// the file could not be created or read back.
struct Ending {
    Result<Encoded> how;
    std::string bytes;  // what reached the file
};

// Encodes into a real file that must come out below `size_to_beat`.
Ending encode_to_beat(const DecodedImage& image, const fs::path& path, std::uint64_t size_to_beat) {
    auto file = platform::WritableFile::create(path);
    if (!file) return {Error{file.error()}, {}};
    Result<Encoded> how = encode_webp(image, {}, file.value(), size_to_beat);
    // The file is closed before it is read back, so the bytes returned are those of the finished
    // file.
    EXPECT_TRUE(file.value().close().ok());
    auto bytes = platform::read_file(path);
    return {std::move(how), bytes ? std::move(bytes).value() : std::string()};
}

// Reads a little-endian number whatever the host's byte order: 10 01 00 00 in hex gives 272. The
// cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is signed. The
// caller must make sure that four bytes exist at the offset.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(b[at + i])} << (8 * i);
    return v;
}

class WebpRoundTrip : public ::testing::TestWithParam<WebpCase> {};

// Lossless (the default settings): the exact pixels, colours under full
// transparency included.
TEST_P(WebpRoundTrip, DecodesToTheWorkingImageExactly) {
    const WebpCase& c = GetParam();
    const DecodedImage image = make_image(c);
    test::ScratchDir dir;
    const auto bytes = encode_to_file(image, (dir / "out.webp"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const std::string& b = bytes.value();

    // Simple lossless form: RIFF, size, WEBP, one VP8L chunk, pad to even.
    ASSERT_GE(b.size(), 25u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WEBPVP8L");
    // The chunk length leaves out its pad byte, while the RIFF size counts it. A 37-byte stream
    // gives a file of 20 + 37 + 1 = 58 bytes and a RIFF size of 50, the file less its first eight
    // bytes.
    const std::uint32_t length = le32(b, 16);
    const std::uint32_t pad = length & 1u;
    EXPECT_EQ(b.size(), 20u + length + pad);
    EXPECT_EQ(le32(b, 4), 12u + length + pad);
    if (pad) {
        EXPECT_EQ(b.back(), '\0');
    }
    // The VP8L stream opens with this one-byte signature; the packed dimensions follow it
    // directly.
    EXPECT_EQ(static_cast<std::uint8_t>(b[20]), 0x2F);
    // Width and height are stored less one in 14 bits each, width lowest. For 7x5 that is 6 + (4
    // << 14) = 65542.
    const std::uint32_t bits = le32(b, 21);
    EXPECT_EQ((bits & 0x3FFF) + 1, c.width);
    EXPECT_EQ(((bits >> 14) & 0x3FFF) + 1, c.height);

    int w = 0, h = 0;
    std::uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &w, &h);
    ASSERT_NE(decoded, nullptr) << "libwebp rejected the stream";
    const std::vector<std::uint8_t> expected = to_rgba8(image);
    // The dimensions are compared first, so memcmp is not reached when the decoded buffer has
    // another size. The outcome is kept in a bool so that the buffer is freed before the
    // expectation reports.
    const bool same = w == static_cast<int>(c.width) && h == static_cast<int>(c.height) &&
                      std::memcmp(decoded, expected.data(), expected.size()) == 0;
    WebPFree(decoded);
    EXPECT_TRUE(same) << "decoded pixels differ";
}

// Eight sizes times four patterns give 32 cases, from a single pixel to long thin strips, and
// seven more add the other layouts, the remaining patterns and the widest images.
std::vector<WebpCase> round_trip_cases() {
    std::vector<WebpCase> cases;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},    {2, 1},    {7, 5},     {33, 17},
                                                             {3, 1000}, {1000, 3}, {257, 129}, {600, 520}};
    for (const auto& [w, h] : sizes) {
        for (const Pattern p : {Pattern::Flat, Pattern::Gradient, Pattern::Noise, Pattern::FewColours}) {
            cases.push_back({w, h, p, ChannelLayout::Rgba});
        }
    }
    // 16383 is the longest side expected to work; SizesOutsideTheFormatFailAndWriteNothing checks
    // that 16384 is refused.
    cases.push_back({16383, 2, Pattern::Gradient, ChannelLayout::Rgba});
    cases.push_back({16383, 2, Pattern::FewColours, ChannelLayout::Rgb});
    cases.push_back({300, 300, Pattern::Stripes, ChannelLayout::Rgb});
    cases.push_back({129, 64, Pattern::Gradient, ChannelLayout::Gray});
    cases.push_back({64, 129, Pattern::Noise, ChannelLayout::GrayAlpha});
    cases.push_back({511, 513, Pattern::FewColours, ChannelLayout::Rgb});
    cases.push_back({640, 480, Pattern::Mixed, ChannelLayout::Rgba});
    return cases;
}

// Cases are named like 7x5_Noise_Rgba, so a failure tells which image to rebuild.
INSTANTIATE_TEST_SUITE_P(Cases, WebpRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<WebpCase>& case_info) {
                             const WebpCase& c = case_info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    pattern_name(c.pattern) + "_" + layout_name(c.layout);
                         });

TEST(WebpEncoder, SixteenBitSamplesAreScaledLikeTheWorkingImage) {
    DecodedImage image;
    image.width = 5;
    image.height = 3;
    image.layout = ChannelLayout::Rgb;
    image.bit_depth = 16;
    // Fifteen pixels of three samples make 45 values spread over the 16-bit range; the last, 44 *
    // 1499 + 128 = 66084, wraps to 548. This loop gives the buffer its 90 bytes, which the next
    // one overwrites in native order.
    for (std::uint32_t i = 0; i < 15 * 3; ++i) {
        const auto v = static_cast<std::uint16_t>(i * 1499 + 128);
        image.pixels.push_back(static_cast<std::uint8_t>(v & 0xff));
        image.pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // Stored native-endian: rebuild through memcpy so the test holds anywhere.
    for (std::size_t s = 0; s < 45; ++s) {
        const auto v = static_cast<std::uint16_t>(s * 1499 + 128);
        std::memcpy(&image.pixels[s * 2], &v, 2);
    }
    test::ScratchDir dir;
    const auto bytes = encode_to_file(image, (dir / "deep.webp"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    int w = 0, h = 0;
    std::uint8_t* decoded =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.value().data()), bytes.value().size(), &w, &h);
    ASSERT_NE(decoded, nullptr);
    // The expectation comes from the project's own reduction to 8 bits, so the test pins the
    // encoder to to_rgba8 and not to a particular rounding.
    const auto expected = to_rgba8(image);
    EXPECT_EQ(std::memcmp(decoded, expected.data(), expected.size()), 0);
    WebPFree(decoded);
}

TEST(WebpEncoder, OddLengthStreamGetsOnePadByteCountedInRiffSize) {
    test::ScratchDir dir;
    bool saw_odd = false, saw_even = false;
    // Stream lengths vary with the content; some small flat image is odd.
    for (std::uint32_t w = 1; w <= 40 && !(saw_odd && saw_even); ++w) {
        // The width changes both the size and the seed of the noise, so each round encodes
        // different content and the stream length varies.
        const auto bytes = encode_to_file(make_image({w, 3, Pattern::Noise, ChannelLayout::Rgba}), (dir / "p.webp"));
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        const std::string& b = bytes.value();
        const std::uint32_t length = le32(b, 16);
        if (length % 2 == 1) {
            saw_odd = true;
            ASSERT_EQ(b.size(), 20u + length + 1);
            EXPECT_EQ(b.back(), '\0');
            EXPECT_EQ(le32(b, 4), 12u + length + 1);
        } else {
            saw_even = true;
            ASSERT_EQ(b.size(), 20u + length);
            EXPECT_EQ(le32(b, 4), 12u + length);
        }
    }
    // Fails if 40 widths gave streams of one parity only, so neither branch above can go unchecked
    // unnoticed.
    EXPECT_TRUE(saw_odd);
    EXPECT_TRUE(saw_even);
}

TEST(WebpEncoder, SizesOutsideTheFormatFailAndWriteNothing) {
    test::ScratchDir dir;
    // One step past the limit in each direction, and an empty image, whose pixel buffer has no
    // bytes.
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{16384, 1}, {1, 16384}, {0, 5}}) {
        DecodedImage image;
        image.width = w;
        image.height = h;
        image.layout = ChannelLayout::Gray;
        image.pixels.assign(std::size_t{w} * h, 9);
        const fs::path path = (dir / "big.webp");
        auto file = platform::WritableFile::create(path);
        ASSERT_TRUE(file.ok());
        const auto status = encode_webp(image, {}, file.value());
        ASSERT_TRUE(file.value().close().ok());
        ASSERT_FALSE(status.ok());
        // Searching backwards from position 0 can match at the start only, so this tests for the
        // prefix.
        EXPECT_EQ(status.error().rfind("WebP encode失敗: ", 0), 0u) << status.error();
        // The file exists because the test created it; its zero length shows that the refusal came
        // before anything was written.
        EXPECT_EQ(platform::file_size(path), std::optional<std::uint64_t>(0));
    }
}

// Both sides of the early stop's line on images of a megapixel, from noise
// (estimate close to the full size) to regions and strokes (the quick parse
// misses repeats the full one finds, so its estimate is furthest above).
// Just above its full size an image is written, byte for byte as when no
// size is to be beaten, because it would replace the original; far below,
// where even the full encode loses, nothing is written.
TEST(WebpEncoder, GivesUpOnlyWhereTheFullEncodeLoses) {
    test::ScratchDir dir;
    for (const Pattern pattern : {Pattern::Noise, Pattern::Mixed, Pattern::FewColours}) {
        SCOPED_TRACE(pattern_name(pattern));
        const DecodedImage image = make_image({1024, 1024, pattern, ChannelLayout::Rgba});
        const auto full = encode_to_file(image, dir / "full.webp");
        ASSERT_TRUE(full.ok()) << full.error();
        const std::uint64_t full_size = full.value().size();

        // The output must be smaller than the limit, so full_size + 1 is the tightest limit this
        // image can still meet.
        const Ending beaten = encode_to_beat(image, dir / "beaten.webp", full_size + 1);
        ASSERT_TRUE(beaten.how.ok()) << beaten.how.error();
        EXPECT_EQ(beaten.how.value(), Encoded::Written);
        EXPECT_TRUE(beaten.bytes == full.value()) << "bytes differ from the encode without a size to beat";

        // Only noise is tried on the losing side. Random bytes hardly compress, so its full size
        // is near 1024 * 1024 * 4 bytes and a quarter of that is far out of reach.
        if (pattern != Pattern::Noise) continue;
        const Ending lost = encode_to_beat(image, dir / "lost.webp", full_size / 4);
        ASSERT_TRUE(lost.how.ok()) << lost.how.error();
        EXPECT_EQ(lost.how.value(), Encoded::CannotWin);
        EXPECT_EQ(lost.bytes, "");
    }
}

// The RIFF chunk names after "WEBP", in file order, checking that the
// sizes add up.
std::vector<std::string> chunk_names(const std::string& b) {
    std::vector<std::string> names;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size counts everything after the first eight bytes, the name and the size field
    // itself.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        names.push_back(b.substr(at, 4));
        const std::uint32_t size = le32(b, at + 4);
        // Chunks start at even offsets, so an odd payload is followed by a pad byte its size
        // leaves out: a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1u);
        if (at > b.size()) ADD_FAILURE() << "chunk runs past the file";
    }
    return names;
}

// Averages one channel of two RGBA buffers, 0 being red and 3 alpha; differences of 2 and 4 over
// two pixels give 3.0. The first buffer must hold at least as many bytes as the second, which must
// not be empty.
double mean_abs_difference(const std::uint8_t* a, const std::vector<std::uint8_t>& b, unsigned channel) {
    double sum = 0;
    for (std::size_t i = channel; i < b.size(); i += 4) sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(b.size() / 4);
}

// The lossy presets' numbers: VP8 for an opaque image, VP8X + ALPH + VP8
// with transparency, the alpha plane exact; colours near the source, and
// fewer bytes at a lower quality.
TEST(WebpEncoder, LossyQualitiesGiveVp8WithExactAlpha) {
    test::ScratchDir dir;
    for (const ChannelLayout layout : {ChannelLayout::Rgb, ChannelLayout::Rgba}) {
        SCOPED_TRACE(layout_name(layout));
        const DecodedImage image = make_image({300, 200, Pattern::Gradient, layout});
        const std::vector<std::uint8_t> expected = to_rgba8(image);
        // Starts at the maximum so that the first quality passes. The qualities must stay in
        // descending order, since each file has to be smaller than the one before.
        std::size_t previous = SIZE_MAX;
        for (const int quality : {90, 82, 70, 30}) {
            SCOPED_TRACE(quality);
            WebpEncodeSettings settings;
            settings.lossy_quality = quality;
            const auto bytes = encode_to_file(image, dir / "lossy.webp", settings);
            ASSERT_TRUE(bytes.ok()) << bytes.error();
            const std::string& b = bytes.value();
            // Chunk names are four characters, so the lossy one ends in a space.
            const std::vector<std::string> expected_chunks = layout == ChannelLayout::Rgb
                                                                 ? std::vector<std::string>{"VP8 "}
                                                                 : std::vector<std::string>{"VP8X", "ALPH", "VP8 "};
            EXPECT_EQ(chunk_names(b), expected_chunks);
            EXPECT_LT(b.size(), previous);
            previous = b.size();

            int w = 0, h = 0;
            std::uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &w, &h);
            ASSERT_NE(decoded, nullptr);
            // The dimensions have to be right before the buffer is measured, because
            // mean_abs_difference walks as many bytes as the expected image has.
            ASSERT_EQ(w, 300);
            ASSERT_EQ(h, 200);
            // A smooth ramp: the error per channel stays a few levels.
            EXPECT_LT(mean_abs_difference(decoded, expected, 1), quality >= 70 ? 3.0 : 8.0);
            // Absolute differences cannot cancel out, so a mean of exactly zero means that every
            // alpha sample matches.
            EXPECT_EQ(mean_abs_difference(decoded, expected, 3), 0.0) << "alpha changed";
            WebPFree(decoded);
        }
    }
}

// A graphic converted at a lossy preset is written losslessly when that is
// smaller (few flat colours), lossy otherwise (noise).
TEST(WebpEncoder, SmallerOfLosslessPicksTheExactFormForFlatGraphics) {
    test::ScratchDir dir;
    struct Case {
        Pattern pattern;
        const char* chunk;
    };
    for (const Case c :
         {Case{Pattern::Stripes, "VP8L"}, Case{Pattern::FewColours, "VP8L"}, Case{Pattern::Noise, "VP8 "}}) {
        SCOPED_TRACE(pattern_name(c.pattern));
        const DecodedImage image = make_image({400, 300, c.pattern, ChannelLayout::Rgb});
        WebpEncodeSettings lossy;
        lossy.lossy_quality = 90;
        // Copied after the quality is set, so the combined settings differ from the lossy ones in
        // a single field.
        WebpEncodeSettings both = lossy;
        both.smaller_of_lossless = true;
        const auto lossy_only = encode_to_file(image, dir / "lossy.webp", lossy);
        const auto lossless_only = encode_to_file(image, dir / "lossless.webp");
        const auto chosen = encode_to_file(image, dir / "chosen.webp", both);
        ASSERT_TRUE(lossy_only.ok() && lossless_only.ok() && chosen.ok());
        EXPECT_EQ(chunk_names(chosen.value()), std::vector<std::string>{c.chunk});
        // Matching the smaller of the two separate encodes shows that the choice was made on size,
        // and that the chosen form costs nothing extra.
        EXPECT_EQ(chosen.value().size(), std::min(lossy_only.value().size(), lossless_only.value().size()));
    }
}

// ICC profile and EXIF go into the extended form where readers look for
// them, around either bitstream; libwebp's demuxer finds them intact.
TEST(WebpEncoder, MetadataGoesIntoTheExtendedContainer) {
    test::ScratchDir dir;
    struct Case {
        ChannelLayout layout;
        std::optional<int> quality;
        std::vector<std::string> chunks;
    };
    // The profile comes before the image data and EXIF after it. ALPH appears beside lossy data
    // only, because a VP8L stream carries its own alpha.
    const Case cases[] = {
        {ChannelLayout::Rgb, 90, {"VP8X", "ICCP", "VP8 ", "EXIF"}},
        {ChannelLayout::Rgba, 82, {"VP8X", "ICCP", "ALPH", "VP8 ", "EXIF"}},
        {ChannelLayout::Rgba, std::nullopt, {"VP8X", "ICCP", "VP8L", "EXIF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(layout_name(c.layout) + (c.quality ? std::to_string(*c.quality) : "lossless"));
        DecodedImage image = make_image({64, 48, Pattern::Gradient, c.layout});
        image.icc_profile = test::rgb_icc_profile();
        // Thirteen bytes, an odd number, so the EXIF chunk also needs a pad byte; the demuxer must
        // still report 13 further down.
        image.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};  // empty IFD0
        WebpEncodeSettings settings;
        settings.lossy_quality = c.quality;
        const auto bytes = encode_to_file(image, dir / "meta.webp", settings);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        const std::string& b = bytes.value();
        EXPECT_EQ(chunk_names(b), c.chunks);
        // Byte 20 is the first of the VP8X payload, after the 12-byte file header and the 8-byte
        // chunk header, and it holds the feature flags.
        const std::uint8_t flags = static_cast<std::uint8_t>(b[20]);
        EXPECT_EQ(flags & 0x20, 0x20) << "ICC flag";
        EXPECT_EQ(flags & 0x08, 0x08) << "EXIF flag";
        EXPECT_EQ((flags & 0x10) != 0, c.layout == ChannelLayout::Rgba) << "alpha flag";

        // WebPData only points into the string, and the demuxer reads from there, so the encoded
        // bytes must outlive it.
        const WebPData data{reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        ASSERT_NE(demux, nullptr);
        WebPChunkIterator chunk;
        // Chunk numbers count from 1. Each iterator is released before it is used again, and both
        // before the demuxer is deleted.
        ASSERT_TRUE(WebPDemuxGetChunk(demux, "ICCP", 1, &chunk));
        // Given both ends of both ranges, std::equal also fails when the lengths differ.
        EXPECT_TRUE(std::equal(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size, image.icc_profile.begin(),
                               image.icc_profile.end()));
        WebPDemuxReleaseChunkIterator(&chunk);
        ASSERT_TRUE(WebPDemuxGetChunk(demux, "EXIF", 1, &chunk));
        EXPECT_EQ(chunk.chunk.size, image.exif.size());
        WebPDemuxReleaseChunkIterator(&chunk);
        WebPDemuxDelete(demux);
        int w = 0, h = 0;
        std::uint8_t* decoded = WebPDecodeRGBA(data.bytes, data.size, &w, &h);
        EXPECT_NE(decoded, nullptr);
        WebPFree(decoded);
    }
}

#ifndef _WIN32  // /dev/full, the device whose writes always fail, is Linux's
// The device opens normally and refuses the data with ENOSPC, so creation succeeds and the failure
// has to come back from encode_webp itself, without waiting for a close.
TEST(WebpEncoder, WriteErrorCarriesTheSystemText) {
    auto full = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(full.ok());
    const auto status = encode_webp(make_image({4, 4, Pattern::Noise, ChannelLayout::Rgb}), {}, full.value());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "WebP encode失敗: " + platform::os_error_text(ENOSPC));
}
#endif

}  // namespace
}  // namespace pixlane
