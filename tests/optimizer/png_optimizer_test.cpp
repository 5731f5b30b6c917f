// The lossless PNG optimizer, checked with libpng as the independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "optimizer/formats/png/candidate_evaluation.h"
#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/png/png_optimizer_settings.h"
#include "optimizer/formats/png/png_raster.h"
#include "support/exif_fixtures.h"
#include "support/image_metadata.h"
#include "support/png_testing.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::PngPicture;

// Tests that loop over this run at the three levels that have settings. SettingsTable checks that
// the neighbours 1 and 5 have none, so a new level belongs in both places.
constexpr int kLevels[] = {2, 3, 4};

// Stands in for random noise while staying the same on every run, since the arithmetic is unsigned
// and wraps at 32 bits. The shifts fold high bits into low ones, which matters because callers
// keep only a few low bits or a remainder. mix(0, 0, 0) is 0. The pinned digests are taken over
// pictures made with it, so a changed constant moves them.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

// What each value means depends on the colour type in generated(): types 4 and 6 fill an alpha
// channel from it, type 3 fills palette_alpha for Binary and Partial, and types 0 and 2 get a
// colour key for anything but Opaque.
enum class Alpha { Opaque, Binary, Partial, Hidden };
// Few gives at most four levels per colour channel or three palette indices, in blocks. Rich adds
// hashed noise to a gradient, or hashes the palette index directly.
enum class Content { Few, Rich };

// The text becomes part of a gtest parameter name, so it may hold only letters, digits and
// underscores, and must differ between the enumerators.
const char* name_of(Alpha a) {
    switch (a) {
        case Alpha::Opaque: return "Opaque";
        case Alpha::Binary: return "Binary";
        case Alpha::Partial: return "Partial";
        case Alpha::Hidden: return "Hidden";
    }
    return "";
}

// Cases are written as positional braces such as {6, 8, Alpha::Partial, Content::Rich, false}, so
// the order of the fields is part of every use. color_type holds the PNG number: 0 gray, 2 RGB, 3
// palette, 4 gray with alpha, 6 RGBA.
struct LosslessCase {
    int color_type;
    int bit_depth;
    Alpha alpha;
    Content content;
    bool interlaced;
};

// Appends one sample in the layout the pictures use: 16-bit samples as two bytes, high byte first
// as in PNG, and any smaller depth as one whole byte. A 1-bit sample therefore still takes a byte
// here, and no rows are packed at this stage.
void put(std::vector<std::uint8_t>& samples, int depth, std::uint32_t v) {
    if (depth == 16) {
        samples.push_back(static_cast<std::uint8_t>(v >> 8));
        samples.push_back(static_cast<std::uint8_t>(v));
    } else {
        samples.push_back(static_cast<std::uint8_t>(v));
    }
}

// Odd sizes so that interlace passes and packed rows end part-way.
PngPicture generated(const LosslessCase& c, std::uint32_t width = 37, std::uint32_t height = 29) {
    PngPicture s;
    s.width = width;
    s.height = height;
    s.color_type = c.color_type;
    s.bit_depth = c.bit_depth;
    s.interlaced = c.interlaced;
    // The largest sample value at this depth: 1 for 1 bit, 255 for 8, 65535 for 16. For palette
    // images it is the largest index the depth can hold.
    const std::uint32_t max = (1u << c.bit_depth) - 1;
    const unsigned colour_channels = c.color_type == 2 || c.color_type == 6 ? 3 : 1;
    auto colour = [&](std::uint32_t x, std::uint32_t y, unsigned ch) -> std::uint32_t {
        // Four evenly spaced levels: 0, 85, 170 and 255 at 8 bits. The multiplication comes before
        // the division, so at 1 bit the steps 0 to 3 give 0, 0, 0 and 1 and both values still
        // occur.
        if (c.content == Content::Few) return ((x / 5 + y / 3 + ch) % 4) * max / 3;
        // The factor max / 255 + 1 is 1 below 8 bits, 2 at 8 bits and 258 at 16 bits. With 258 the
        // two bytes of a sample generally differ: a sum of 100 gives 25800, or 0x64C8. Such
        // samples cannot be cut to 8 bits without loss, which keeps the 16-bit cases truly 16-bit.
        return (x * 9 + y * 5 + ch * 70 + (mix(x, y, ch) & 31)) * (max / 255 + 1) % (max + 1);
    };
    auto alpha = [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        switch (c.alpha) {
            case Alpha::Opaque: return max;
            case Alpha::Binary: return (x + y) % 3 == 0 ? 0 : max;
            // The third argument 9 keeps this noise apart from the colour noise, which uses
            // channels 0 to 2.
            case Alpha::Partial: return mix(x, y, 9) % (max + 1);
            // The left half is fully transparent but still carries varied colours, 18 of the 37
            // columns at the default width. The lossless test compares rgba16 whole, with no
            // exemption for transparent pixels.
            case Alpha::Hidden: return x < width / 2 ? 0 : (x * 40 + y) % (max + 1);
        }
        return max;
    };
    // Palette images are finished inside this branch: samples are indices rather than colours, and
    // transparency goes into palette_alpha, so neither the colour key nor the channel loop below
    // applies.
    if (c.color_type == 3) {
        // Gives 2, 4, 16 or 40 entries for depths 1, 2, 4 and 8. At 8 bits the palette is thus
        // well short of the 256 the depth allows.
        const std::uint32_t entries = std::min(max + 1, 40u);
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Entries 2k and 2k+1 repeat each other; the top entries go unused.
            const std::uint32_t k = i / 2;
            // The casts wrap modulo 256. Since 37 is odd, k * 37 still gives a different red for
            // each k from 0 to 19, so only the two entries of one pair share a colour.
            s.palette.insert(s.palette.end(), {static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(k * 11 + 3),
                                               static_cast<std::uint8_t>(255 - k * 23)});
            // Alpha changes per pair and not per entry, so the two entries of a pair stay full
            // duplicates. At depth 1 both entries belong to pair 0 and are opaque even in the
            // Binary case.
            if (c.alpha == Alpha::Binary) s.palette_alpha.push_back(k % 2 ? 0 : 255);
            if (c.alpha == Alpha::Partial) s.palette_alpha.push_back(static_cast<std::uint8_t>(255 - k * 50));
        }
        // Leaves the last pair unused when there is room: 14 of 16 entries or 38 of 40 can be
        // referenced. Palettes of 2 or 4 entries use their whole range.
        const std::uint32_t used = entries > 4 ? entries - 2 : entries;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                s.samples.push_back(
                    static_cast<std::uint8_t>((c.content == Content::Few ? (x / 4 + y / 4) % 3 : mix(x, y, 1)) % used));
        return s;
    }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Samples are interleaved per pixel, with colour channels first and alpha last, which
            // is the order PNG gives types 4 and 6.
            for (unsigned ch = 0; ch < colour_channels; ++ch) put(s.samples, c.bit_depth, colour(x, y, ch));
            if (c.color_type == 4 || c.color_type == 6) put(s.samples, c.bit_depth, alpha(x, y));
        }
    // Types 0 and 2 have no alpha channel, so their transparency is one exact colour. Taking it
    // from pixel (0, 0) guarantees that at least one pixel matches the key, and others of the same
    // colour become transparent with it.
    if (c.alpha != Alpha::Opaque && (c.color_type == 0 || c.color_type == 2))
        s.key = {static_cast<std::uint16_t>(colour(0, 0, 0)), static_cast<std::uint16_t>(colour(0, 0, 1)),
                 static_cast<std::uint16_t>(colour(0, 0, 2))};
    return s;
}

// Builds 126 cases: 30 for type 0, 12 for type 2, 36 for type 3, and 24 each for types 4 and 6.
// OutputsStayByteIdentical feeds them to its digests in this order, so adding, removing or moving
// a case changes the pinned values as well as the set of parameterised tests.
std::vector<LosslessCase> lossless_cases() {
    std::vector<LosslessCase> cases;
    // The bit depths that PNG allows for each colour type.
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto& [type, list] : depths)
        for (int depth : list) {
            std::vector<Alpha> alphas = {Alpha::Opaque, Alpha::Binary};
            // Partial alpha needs a palette or an alpha channel. Types 0 and 2 can only make one
            // colour fully transparent, so they stop at Binary.
            if (type == 3 || type == 4 || type == 6) alphas.push_back(Alpha::Partial);
            if (type == 4 || type == 6) alphas.push_back(Alpha::Hidden);
            for (Alpha a : alphas) {
                cases.push_back({type, depth, a, Content::Few, false});
                cases.push_back({type, depth, a, Content::Rich, false});
                // Interlacing is crossed with Rich content only, which saves a fourth run for
                // every combination.
                cases.push_back({type, depth, a, Content::Rich, true});
            }
        }
    return cases;
}

// Carries no state of its own; each LosslessCase is turned into a PNG inside the test body, so the
// cases are independent of one another.
class PngOptimizerLossless : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(PngOptimizerLossless, EveryLevelKeepsExactPixels) {
    const std::vector<std::uint8_t> input = test::write_with_libpng(generated(GetParam()));
    ASSERT_FALSE(input.empty());
    // The expectation is libpng's reading of the input and not the generated samples. Both sides
    // go through the same 16-bit RGBA form, so a palette output can be compared with an RGB input.
    const test::LibpngImage expected = test::decode_with_libpng(input);
    ASSERT_TRUE(expected.ok) << expected.error;
    for (int level : kLevels) {
        Result<std::vector<std::uint8_t>> out = optimize_png(input, level);
        ASSERT_TRUE(out.ok()) << "level " << level << ": " << out.error();
        const test::LibpngImage got = test::decode_with_libpng(out.value());
        ASSERT_TRUE(got.ok) << "level " << level << ": " << got.error;
        // Holds for interlaced inputs too: the output is written without interlacing whatever the
        // source had.
        EXPECT_FALSE(got.interlaced) << "level " << level;
        ASSERT_EQ(got.rgba16, expected.rgba16) << "level " << level;
    }
}

// Names are built from all five fields, for example Type6_Depth8_Partial_Rich_Interlaced. gtest
// requires them to be unique, so a new field in LosslessCase has to show up here as soon as two
// cases differ in it alone.
INSTANTIATE_TEST_SUITE_P(AllFormats, PngOptimizerLossless, ::testing::ValuesIn(lossless_cases()),
                         [](const ::testing::TestParamInfo<LosslessCase>& param_info) {
                             const LosslessCase& c = param_info.param;
                             return "Type" + std::to_string(c.color_type) + "_Depth" + std::to_string(c.bit_depth) +
                                    "_" + name_of(c.alpha) + (c.content == Content::Few ? "_Few" : "_Rich") +
                                    (c.interlaced ? "_Interlaced" : "");
                         });

// --- Reductions -------------------------------------------------------------

struct ReductionCase {
    // Used unchanged as the gtest parameter name, so it must be unique and hold no spaces or
    // punctuation.
    std::string name;
    PngPicture input;
    int color_type;  // expected after optimization
    int bit_depth;
    // True demands exactly one tRNS chunk in the output, false demands none.
    bool trns;
};

// Builds an 8-bit RGBA picture, type 6, by calling pixel(x, y) row by row. Starting from RGBA
// leaves the optimizer free to find the smaller format by itself, because nothing in the input
// format hints at it.
PngPicture rgba_image(std::uint32_t w, std::uint32_t h, auto pixel) {
    PngPicture s{w, h, 6, 8, false, {}, {}, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            s.samples.insert(s.samples.end(), p.begin(), p.end());
        }
    return s;
}

// Each picture is shaped so that one format fits it, and the three values after the picture name
// that format: colour type, bit depth and whether tRNS is present. The number of distinct colours
// against the limit of 256 palette entries decides most of them.
std::vector<ReductionCase> reduction_cases() {
    std::vector<ReductionCase> cases;
    auto noise = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return static_cast<std::uint8_t>(mix(x, y, c));
    };
    cases.push_back(
        {"OpaqueRichRgbaBecomesRgb",
         rgba_image(64, 64,
                    [&](auto x, auto y) {
                        return std::array<std::uint8_t, 4>{noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 255};
                    }),
         2, 8, false});
    cases.push_back({"OpaqueFewColoursBecomesPaletteWithoutTrns",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    // At most 200 colours: too many for 4-bit indices, which stop
                                    // at 16, yet within an 8-bit palette.
                                    const auto v = static_cast<std::uint8_t>(mix(x, y, 3) % 200);
                                    return std::array<std::uint8_t, 4>{v, static_cast<std::uint8_t>(255 - v),
                                                                       static_cast<std::uint8_t>(v / 2), 255};
                                }),
                     3, 8, false});
    cases.push_back(
        {"PartialAlphaFewColoursBecomesPaletteWithTrns",
         rgba_image(64, 64,
                    [&](auto x, auto y) {
                        // The remainder is taken before the multiplication, so v is one of 64
                        // multiples of 3 up to 189. With two alpha values, 128 on the left half
                        // and 255 on the right, there are at most 128 distinct RGBA entries.
                        const auto v = static_cast<std::uint8_t>(mix(x, y, 4) % 64 * 3);
                        return std::array<std::uint8_t, 4>{v, 10, 200, static_cast<std::uint8_t>(x < 32 ? 128 : 255)};
                    }),
         3, 8, true});
    cases.push_back({"FourColoursBecomeTwoBitPalette",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    // Four colours fit 2-bit indices exactly. Red and blue move in
                                    // opposite directions, (0, 0, 250) to (180, 0, 70), so none of
                                    // them is gray and a gray format cannot win.
                                    const std::uint8_t k = static_cast<std::uint8_t>((x / 8 + y / 8) % 4);
                                    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(k * 60), 0,
                                                                       static_cast<std::uint8_t>(250 - k * 60), 255};
                                }),
                     3, 2, false});
    cases.push_back({"GrayRichRgbBecomesGray",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    const auto v = noise(x, y, 0);
                                    return std::array<std::uint8_t, 4>{v, v, v, 255};
                                }),
                     0, 8, false});
    cases.push_back({"GrayWithAlphaBecomesGrayAlpha",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    // Gray and alpha vary independently, which gives far more than
                                    // 256 pairs over 4096 pixels. A palette is ruled out, while
                                    // equal channels still allow the drop from four channels to
                                    // two.
                                    const auto v = noise(x, y, 0);
                                    return std::array<std::uint8_t, 4>{v, v, v, noise(x, y, 5)};
                                }),
                     4, 8, false});
    cases.push_back({"BlackAndWhiteBecomesOneBit",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    // Squares of 4 by 4 pixels, alternately 255 and 0. Those are
                                    // exactly the two values that 1-bit gray expands to, so the
                                    // depth can fall to 1 without loss.
                                    const std::uint8_t v = (x ^ y) & 4 ? 255 : 0;
                                    return std::array<std::uint8_t, 4>{v, v, v, 255};
                                }),
                     0, 1, false});
    // Fully transparent pixels of one hidden colour that no opaque pixel uses: a colour key.
    cases.push_back({"BinaryAlphaRichRgbBecomesRgbWithKey",
                     rgba_image(64, 64,
                                [&](auto x, auto y) {
                                    if ((x + y) % 7 == 0) return std::array<std::uint8_t, 4>{1, 2, 3, 0};
                                    // Setting bit 3 of blue keeps opaque pixels away from the
                                    // hidden colour (1, 2, 3), because 3 has that bit clear.
                                    // Without it a noisy opaque pixel could match the key and turn
                                    // transparent.
                                    return std::array<std::uint8_t, 4>{noise(x, y, 0), noise(x, y, 1),
                                                                       static_cast<std::uint8_t>(noise(x, y, 2) | 8),
                                                                       255};
                                }),
                     2, 8, true});
    // Past a megabyte of palette rows the direct form is first weighed on
    // bands of rows: a gray image still comes out gray, and a picture of a
    // few hundred colours as a palette without the direct form's trial.
    cases.push_back({"LargeGrayStaysGrayPastTheBandedTrial",
                     rgba_image(1024, 1100,
                                [&](auto x, auto y) {
                                    // The sum can reach 204 + 157 + 7 = 368 and wraps at 256, so
                                    // the gradient starts again inside the picture. At one byte
                                    // per pixel the rows hold 1024 * 1100 = 1,126,400 bytes, just
                                    // past a megabyte.
                                    const auto v = static_cast<std::uint8_t>(x / 5 + y / 7 + (mix(x, y, 6) & 7));
                                    return std::array<std::uint8_t, 4>{v, v, v, 255};
                                }),
                     0, 8, false});
    cases.push_back({"LargeFewColoursBecomePalette",
                     rgba_image(1024, 1100,
                                [&](auto x, auto y) {
                                    const auto k = static_cast<std::uint8_t>(mix(x / 8, y / 8, 1) % 200);
                                    return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(255 - k),
                                                                       static_cast<std::uint8_t>(k * 7), 255};
                                }),
                     3, 8, false});
    // Every 16-bit sample is one byte written twice, that is v * 257, which is exactly how an
    // 8-bit value widens to 16 bits. Halving the depth therefore loses nothing.
    PngPicture sixteen{48, 48, 2, 16, false, {}, {}, {}, {}};
    for (std::uint32_t i = 0; i < 48 * 48 * 3; ++i) {
        const auto v = static_cast<std::uint8_t>(mix(i, 1, 2));
        sixteen.samples.insert(sixteen.samples.end(), {v, v});
    }
    cases.push_back({"SixteenBitWithEqualBytesBecomesEightBit", sixteen, 2, 8, false});
    PngPicture wide = sixteen;
    // Byte 7 is the low byte of the fourth sample, the red of the second pixel. One flipped bit in
    // one sample of 6912 is enough to forbid the 8-bit form for the whole image.
    wide.samples[7] ^= 1;
    cases.push_back({"SixteenBitWithUnequalBytesStaysSixteen", wide, 2, 16, false});
    return cases;
}

class PngOptimizerReduction : public ::testing::TestWithParam<ReductionCase> {};

// Checks format and pixels together: the format alone would also pass if the reduction damaged the
// image. Only level 2 is run, since the expected formats describe the reductions and the lossless
// suite already covers the other levels' pixels.
TEST_P(PngOptimizerReduction, ReachesExpectedFormatWithSamePixels) {
    const ReductionCase& c = GetParam();
    const std::vector<std::uint8_t> input = test::write_with_libpng(c.input);
    Result<std::vector<std::uint8_t>> out = optimize_png(input, 2);
    ASSERT_TRUE(out.ok()) << out.error();
    const test::LibpngImage got = test::decode_with_libpng(out.value());
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.color_type, c.color_type);
    EXPECT_EQ(got.bit_depth, c.bit_depth);
    const std::vector<std::string> names = test::chunk_names(out.value());
    EXPECT_EQ(std::count(names.begin(), names.end(), "tRNS"), c.trns ? 1 : 0);
    EXPECT_EQ(got.rgba16, test::decode_with_libpng(input).rgba16);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngOptimizerReduction, ::testing::ValuesIn(reduction_cases()),
                         [](const ::testing::TestParamInfo<ReductionCase>& param_info) {
                             return param_info.param.name;
                         });

// The 100 entries repeat ten colours, as i % 10 * 20 sets the only varying channel, and the
// samples refer to entries 0 to 59 only. Duplicates and unused entries both have to go before ten
// remain, the count at which 4-bit indices suffice. The expected PLTE size is 12 bytes of length,
// type and CRC plus 3 bytes per entry.
TEST(PngOptimizer, PaletteDropsUnusedAndDuplicateEntries) {
    PngPicture s{32, 32, 3, 8, false, {}, {}, {}, {}};
    for (int i = 0; i < 100; ++i) s.palette.insert(s.palette.end(), {static_cast<std::uint8_t>(i % 10 * 20), 7, 9});
    for (std::uint32_t i = 0; i < 32 * 32; ++i) s.samples.push_back(static_cast<std::uint8_t>(mix(i, 0, 0) % 60));
    const std::vector<std::uint8_t> input = test::write_with_libpng(s);
    Result<std::vector<std::uint8_t>> out = optimize_png(input, 3);
    ASSERT_TRUE(out.ok()) << out.error();
    // Ten distinct colours: 4-bit palette with exactly ten entries.
    EXPECT_EQ(test::raw_chunk(out.value(), "PLTE").size(), 12u + 30u);
    const test::LibpngImage got = test::decode_with_libpng(out.value());
    EXPECT_EQ(got.bit_depth, 4);
    EXPECT_EQ(got.rgba16, test::decode_with_libpng(input).rgba16);
}

// --- Chunks -----------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Packs numbers the way PNG chunks store them, four bytes each with the highest first: 45455
// becomes 00 00 B1 8F.
std::vector<std::uint8_t> be32s(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    return out;
}

// Joins complete chunks in the order given. That order is meaningful to the callers, since a test
// may depend on which of two gAMA chunks comes first.
std::vector<std::uint8_t> chunks_of(std::initializer_list<std::pair<const char*, std::vector<std::uint8_t>>> list) {
    std::vector<std::uint8_t> out;
    for (const auto& [name, data] : list) {
        const std::vector<std::uint8_t> chunk = test::make_chunk(name, data);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(PngOptimizer, StripsAncillaryChunksButKeepsColourChunks) {
    const std::vector<std::uint8_t> base =
        test::write_with_libpng(generated({2, 8, Alpha::Opaque, Content::Rich, false}));
    const std::vector<std::uint8_t> input = test::with_chunks_after_header(
        base, chunks_of({
                  {"iCCP", bytes_of(std::string("icc\0\0", 5) + "\x78\x9c\x03\x00\x00\x00\x00\x01")},
                  {"sRGB", {0}},
                  {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
                  {"tEXt", bytes_of(std::string("Comment\0hello", 13))},
                  {"tIME", {0x07, 0xEA, 12, 14, 6, 0, 0}},
                  {"eXIf", bytes_of("MM\0*\0\0\0\x08\0\0")},
              }));

    Result<std::vector<std::uint8_t>> out = optimize_png(input, 3);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::vector<std::string> names = test::chunk_names(out.value());
    const std::set<std::string> present(names.begin(), names.end());
    // Presence is all that is asked of sRGB and pHYs here; the colour profile is also compared
    // byte for byte below.
    for (const char* kept : {"iCCP", "sRGB", "pHYs"}) EXPECT_TRUE(present.count(kept)) << kept;
    for (const char* dropped : {"tEXt", "tIME", "eXIf"}) EXPECT_FALSE(present.count(dropped)) << dropped;
    EXPECT_EQ(test::raw_chunk(out.value(), "iCCP"), test::raw_chunk(input, "iCCP"));
}

// Chunks that change how the image looks stay, each as it was (an EXIF
// orientation as a block of that one tag); chunks that only restate the sRGB
// default a decoder assumes, or that decoders ignore where they are, go.
struct LookCase {
    const char* name;
    std::vector<std::uint8_t> after_header;  // chunks put right after IHDR
    std::vector<std::uint8_t> before_end;    // and right before IEND
    // The profile is added before after_header is inserted directly behind IHDR, so the chunks of
    // after_header end up in front of iCCP. This is why kept lists read gAMA, iCCP and not the
    // reverse.
    bool profile;                            // an RGB iCCP chunk after those
    std::vector<std::string> kept;           // the output's chunks between IHDR and IDAT
    // Compared only when the output has an eXIf chunk, so cases that expect none can leave it
    // empty.
    const char* orientation = "";            // what exiv2 reads from the output's eXIf
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

// PNG stores gamma multiplied by 100000, so this is 1 / 2.2 rounded.
const std::vector<std::uint8_t> kSrgbGamma = be32s({45455});
// Pairs of x and y multiplied by 100000 in the order of the cHRM chunk: white point, red, green,
// blue.
const std::vector<std::uint8_t> kSrgbPrimaries = be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
// As writers round them.
const std::vector<std::uint8_t> kRoundedSrgbPrimaries = be32s({31269, 32899, 63999, 33001, 30000, 60000, 15000, 5999});
// Differs from the sRGB values in the green primary alone, so a comparison that skipped one pair
// could miss it.
const std::vector<std::uint8_t> kWidePrimaries = be32s({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000});

// Several rows differ in one circumstance to show that chunks are judged together. The gamma of
// sRGB goes when it stands alone or beside sRGB primaries, but stays beside wide primaries or a
// profile. Likewise sRGB primaries stay when the gamma is 1. In SecondGammaIgnored the first gAMA
// counts, and being the sRGB default it leaves nothing to keep.
std::vector<LookCase> look_cases() {
    return {
        {"ExifOrientation6", chunks_of({{"eXIf", test::exif_tiff(6, true)}}), {}, false, {"eXIf"}, "6"},
        {"ExifOrientation1", chunks_of({{"eXIf", test::exif_tiff(1, false)}}), {}, false, {}},
        {"ExifOrientation8AfterImageData", {}, chunks_of({{"eXIf", test::exif_tiff(8, false)}}), false, {"eXIf"}, "8"},
        {"GammaOne", chunks_of({{"gAMA", be32s({100000})}}), {}, false, {"gAMA"}},
        {"GammaOfSrgbAlone", chunks_of({{"gAMA", kSrgbGamma}}), {}, false, {}},
        {"GammaOfSrgbWithWidePrimaries",
         chunks_of({{"gAMA", kSrgbGamma}, {"cHRM", kWidePrimaries}}),
         {},
         false,
         {"gAMA", "cHRM"}},
        {"GammaOneWithSrgbPrimaries",
         chunks_of({{"gAMA", be32s({100000})}, {"cHRM", kSrgbPrimaries}}),
         {},
         false,
         {"gAMA", "cHRM"}},
        {"GammaAndPrimariesOfSrgb", chunks_of({{"gAMA", kSrgbGamma}, {"cHRM", kRoundedSrgbPrimaries}}), {}, false, {}},
        {"SrgbWithItsGammaAndPrimaries",
         chunks_of({{"sRGB", {0}}, {"gAMA", kSrgbGamma}, {"cHRM", kSrgbPrimaries}}),
         {},
         false,
         {"sRGB"}},
        {"ProfileWithGammaOfSrgb", chunks_of({{"gAMA", kSrgbGamma}}), {}, true, {"gAMA", "iCCP"}},
        {"ProfileAndSrgbAsTheSourceHadThem", chunks_of({{"sRGB", {0}}}), {}, true, {"sRGB", "iCCP"}},
        {"SecondGammaIgnored", chunks_of({{"gAMA", kSrgbGamma}, {"gAMA", be32s({100000})}}), {}, false, {}},
        {"GammaAfterImageDataIgnored", {}, chunks_of({{"gAMA", be32s({100000})}}), false, {}},
    };
}

class PngOptimizerLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(PngOptimizerLook, KeepsWhatDecidesHowTheImageLooks) {
    const LookCase& c = GetParam();
    std::vector<std::uint8_t> input = test::write_with_libpng(generated({2, 8, Alpha::Opaque, Content::Rich, false}));
    // The order of these three steps fixes the chunk order of the input, and with it the order the
    // kept list is compared in.
    if (c.profile) input = test::with_png_metadata(input, {}, test::rgb_icc_profile());
    if (!c.after_header.empty()) input = test::with_chunks_after_header(input, c.after_header);
    if (!c.before_end.empty()) input = test::with_chunks_before_end(input, c.before_end);

    Result<std::vector<std::uint8_t>> out = optimize_png(input, 3);
    ASSERT_TRUE(out.ok()) << out.error();
    std::vector<std::string> kept;
    for (const std::string& name : test::chunk_names(out.value())) {
        // Only chunks ahead of the image data are collected. An eXIf that stood after the image
        // data in the input must therefore come out before it to satisfy
        // ExifOrientation8AfterImageData.
        if (name == "IDAT") break;
        // These three follow from the pixel format the optimizer chose and say nothing about kept
        // metadata.
        if (name != "IHDR" && name != "PLTE" && name != "tRNS") kept.push_back(name);
    }
    EXPECT_EQ(kept, c.kept);
    for (const std::string& name : kept) {
        // The eXIf chunk is exempt because it is reduced to its orientation tag, so its bytes need
        // not match the input. Its content is checked through exiv2 below.
        if (name != "eXIf") {
            EXPECT_EQ(test::raw_chunk(out.value(), name), test::raw_chunk(input, name)) << name;
        }
    }
    // Comparing the whole map, and not just looking up the tag, also proves that no other EXIF tag
    // was left in the block.
    if (std::find(kept.begin(), kept.end(), "eXIf") != kept.end()) {
        test::ScratchDir dir;
        const std::filesystem::path path = dir / "out.png";
        test::write_bytes(path, out.value());
        EXPECT_EQ(test::exiv2_exif(path),
                  (std::map<std::string, std::string>{{"Exif.Image.Orientation", c.orientation}}));
    }
    const test::LibpngImage got = test::decode_with_libpng(out.value());
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.rgba16, test::decode_with_libpng(input).rgba16);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngOptimizerLook, ::testing::ValuesIn(look_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// An animation's later frames are decoded with the shared header and palette, so changing either
// for the first image would spoil the others. The test builds a two-frame file by hand, then
// requires the same chunk sequence and identical IHDR, PLTE, second fcTL and fdAT. IDAT bytes are
// not compared, only the decoded image, which leaves the optimizer free to recompress them.
TEST(PngOptimizer, AnimationKeepsFramesAndColourType) {
    // A one-byte-per-pixel palette image whose second frame depends on that palette.
    PngPicture s = generated({3, 8, Alpha::Opaque, Content::Rich, false}, 16, 16);
    const std::vector<std::uint8_t> still = test::write_with_libpng(s);
    auto u32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
    };
    // A frame control chunk of 26 bytes: sequence number, width and height 16, offsets 0 and 0, a
    // delay of 1/10 second, then dispose and blend modes 0. Covering the full canvas lets the
    // still image's rows serve as a frame unchanged.
    auto fctl = [&](std::uint32_t seq) {
        std::vector<std::uint8_t> d;
        u32(d, seq);
        u32(d, 16);
        u32(d, 16);
        u32(d, 0);
        u32(d, 0);
        d.insert(d.end(), {0, 1, 0, 10, 0, 0});
        return test::make_chunk("fcTL", d);
    };
    // Two frames, with a play count of 0, which means looping without end.
    std::vector<std::uint8_t> actl_data;
    u32(actl_data, 2);
    u32(actl_data, 0);
    // acTL and the first fcTL go in front of IDAT, which makes the default image the first frame.
    std::vector<std::uint8_t> head = test::make_chunk("acTL", actl_data);
    const std::vector<std::uint8_t> first = fctl(0);
    head.insert(head.end(), first.begin(), first.end());
    // The second frame reuses the default image's compressed rows.
    const std::vector<std::uint8_t> idat = test::raw_chunk(still, "IDAT");
    std::vector<std::uint8_t> fdat_data;
    // The sequence numbers run across both chunk kinds: 0 and 1 for the fcTL chunks, then 2 here.
    u32(fdat_data, 2);
    // Cuts off the 8 bytes of length and type and the 4 bytes of CRC, leaving the compressed rows
    // that fdAT expects after its sequence number.
    fdat_data.insert(fdat_data.end(), idat.begin() + 8, idat.end() - 4);
    std::vector<std::uint8_t> tail = fctl(1);
    const std::vector<std::uint8_t> fdat = test::make_chunk("fdAT", fdat_data);
    tail.insert(tail.end(), fdat.begin(), fdat.end());
    const std::vector<std::uint8_t> input =
        test::with_chunks_before_end(test::with_chunks_after_header(still, head), tail);

    for (int level : kLevels) {
        Result<std::vector<std::uint8_t>> out = optimize_png(input, level);
        ASSERT_TRUE(out.ok()) << out.error();
        const std::vector<std::string> names = test::chunk_names(out.value());
        EXPECT_EQ(names, test::chunk_names(input)) << "level " << level;
        EXPECT_EQ(test::raw_chunk(out.value(), "IHDR"), test::raw_chunk(input, "IHDR"));
        EXPECT_EQ(test::raw_chunk(out.value(), "PLTE"), test::raw_chunk(input, "PLTE"));
        EXPECT_EQ(test::raw_chunk(out.value(), "fcTL", 1), test::raw_chunk(input, "fcTL", 1));
        EXPECT_EQ(test::raw_chunk(out.value(), "fdAT"), test::raw_chunk(input, "fdAT"));
        EXPECT_EQ(test::decode_with_libpng(out.value()).rgba16, test::decode_with_libpng(input).rgba16);
    }
}

// --- Damaged input ----------------------------------------------------------

std::vector<std::uint8_t> small_png() {
    // A 4-bit palette image with 16 entries of which Few content uses indices 0 to 2 only. The
    // damaged-palette case relies on index 2 being present.
    return test::write_with_libpng(generated({3, 4, Alpha::Opaque, Content::Few, false}, 20, 20));
}

// Gives the position of the chunk's length field, four bytes before its name. Searching for the
// whole chunk and not the name alone avoids stopping at the same four letters inside other data.
std::size_t offset_of(const std::vector<std::uint8_t>& png, const std::string& name) {
    const std::vector<std::uint8_t> chunk = test::raw_chunk(png, name);
    return static_cast<std::size_t>(std::search(png.begin(), png.end(), chunk.begin(), chunk.end()) - png.begin());
}

// Swaps a chunk's data while leaving everything around it as it was. The chunk is rebuilt by
// make_chunk, so the new data may have a different length from the old.
std::vector<std::uint8_t> with_chunk_replaced(const std::vector<std::uint8_t>& png, const std::string& name,
                                              const std::vector<std::uint8_t>& data) {
    const std::size_t at = offset_of(png, name);
    const std::size_t old_size = test::raw_chunk(png, name).size();
    std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<std::uint8_t> chunk = test::make_chunk(name, data);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at + old_size), png.end());
    return out;
}

TEST(PngOptimizer, DamagedInputIsAnErrorWithDescription) {
    const std::vector<std::uint8_t> good = small_png();
    // Shows that the undamaged file is accepted, so each refusal below comes from the damage and
    // not from the base image.
    ASSERT_TRUE(optimize_png(good, 2).ok());
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
    cases.reserve(8);

    std::vector<std::uint8_t> bad_crc = good;
    // Offset 10 is the third data byte, past 4 bytes of length and 4 of type. The stored CRC is
    // left alone and no longer matches.
    bad_crc[offset_of(good, "IDAT") + 10] ^= 0x40;
    cases.emplace_back("wrong CRC", bad_crc);
    // IEND takes 12 bytes, so the cut removes it and 18 bytes of what stands before it.
    cases.emplace_back("truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 30));
    cases.emplace_back("no signature", std::vector<std::uint8_t>(good.begin() + 1, good.end()));
    std::vector<std::uint8_t> idat = test::raw_chunk(good, "IDAT");
    std::vector<std::uint8_t> broken(idat.begin() + 8, idat.end() - 4);
    // Alters two neighbouring bytes in the middle of the compressed data, inside a rebuilt chunk.
    // This is the counterpart of the CRC case, aimed at the decompression step.
    broken[broken.size() / 2] ^= 0xFF;
    broken[broken.size() / 2 + 1] ^= 0x5A;
    cases.emplace_back("bad zlib", with_chunk_replaced(good, "IDAT", broken));
    // The image uses indices 0 to 2; with only two entries index 2 is out of range.
    cases.emplace_back("palette index out of range", with_chunk_replaced(good, "PLTE", {1, 2, 3, 4, 5, 6}));
    std::vector<std::uint8_t> huge_header = test::raw_chunk(good, "IHDR");
    std::vector<std::uint8_t> ihdr(huge_header.begin() + 8, huge_header.end() - 4);
    // Only the top byte of each big-endian number changes, so 20 becomes 0x7F000014, about 2.1
    // billion. Both sides still lie within PNG's limit of 2^31 - 1, so a check of each side
    // against that limit alone would not catch the size.
    ihdr[0] = 0x7F;  // width near 2^31
    ihdr[4] = 0x7F;  // height near 2^31
    cases.emplace_back("absurd dimensions", with_chunk_replaced(good, "IHDR", ihdr));
    // The third element names the chunk to insert in front of. The first acTL stands in the right
    // place but has 1 byte instead of 8; the second has all 8 but comes after the image data.
    for (const auto& [name, actl, before] :
         {std::tuple{"acTL too short", std::vector<std::uint8_t>{3}, "IDAT"},
          std::tuple{"acTL after the image data", std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}, "IEND"}}) {
        std::vector<std::uint8_t> bytes = good;
        const std::vector<std::uint8_t> chunk = test::make_chunk("acTL", actl);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset_of(good, before)), chunk.begin(), chunk.end());
        cases.emplace_back(name, bytes);
    }

    for (const auto& [name, bytes] : cases) {
        for (int level : kLevels) {
            Result<std::vector<std::uint8_t>> out = optimize_png(bytes, level);
            ASSERT_FALSE(out.ok()) << name;
            // The wording is left open: any text will do, but a failure without a description does
            // not pass.
            EXPECT_FALSE(out.error().empty()) << name;
        }
    }
}

// FNV-1a over each output's size and bytes, in order.
struct Digest {
    std::uint64_t value = 0xCBF29CE484222325ull;
    void add(const std::vector<std::uint8_t>& bytes) {
        auto mix_in = [&](std::uint8_t b) { value = (value ^ b) * 0x100000001B3ull; };
        // Mixing in the size first marks where each output begins. Without it the outputs AB, C
        // and A, BC would give the same digest.
        for (int shift = 0; shift < 64; shift += 8) mix_in(static_cast<std::uint8_t>(bytes.size() >> shift));
        for (std::uint8_t b : bytes) mix_in(b);
    }
};

// Larger pictures than the format table: several brute-force context rows,
// rows wider than the brute-force context, 256-colour palettes with every
// palette ordering in play, and lines of text between runs of blank rows
// (rows equal to the one above, windows of brute force that repeat).
std::vector<PngPicture> larger_pictures() {
    // Shared by the digest test and the test that scatters the pieces over threads, so an edit
    // here changes the pinned digests too.
    std::vector<PngPicture> pictures;
    pictures.push_back(generated({6, 8, Alpha::Partial, Content::Rich, false}, 256, 160));
    // A row holds 6000 * 3 = 18000 bytes, and there are only four rows, so width is what this
    // picture tests.
    pictures.push_back(generated({2, 8, Alpha::Opaque, Content::Rich, false}, 6000, 4));
    pictures.push_back(rgba_image(240, 180, [](std::uint32_t x, std::uint32_t y) {
        const auto k = static_cast<std::uint8_t>((x / 3 + y / 5 + (mix(x / 6, y / 4, 2) & 7)) % 256);
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k * 7), static_cast<std::uint8_t>(255 - k),
                                           255};
    }));
    pictures.push_back(rgba_image(200, 150, [](std::uint32_t x, std::uint32_t y) {
        const auto k = static_cast<std::uint8_t>(mix(x / 5, y / 7, 3) % 120);
        // Values of k from 60 to 119 double as their own alpha while lower ones are opaque, so the
        // palette mixes opaque and translucent entries.
        return std::array<std::uint8_t, 4>{k, 40, static_cast<std::uint8_t>(k * 2),
                                           static_cast<std::uint8_t>(k < 60 ? 255 : k)};
    }));
    pictures.push_back(rgba_image(320, 140, [](std::uint32_t x, std::uint32_t y) {
        // Seven text lines of 20 rows each: rows 0 to 7 carry ink and rows 8 to 19 are blank. One
        // column block in five, nine pixels wide, is also left blank as a gap between words.
        const std::uint32_t line = y / 20, row = y % 20;
        if (row >= 8 || (x / 9 + line) % 5 == 0) return std::array<std::uint8_t, 4>{250, 250, 250, 255};
        // Halving x and row repeats each value in a 2 by 2 block, so every second ink row equals
        // the row above it.
        const auto k = static_cast<std::uint8_t>(mix(x / 2, line, row / 2) % 200);
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k / 2 + 40), static_cast<std::uint8_t>(255 - k),
                                           255};
    }));
    return pictures;
}

// The optimizer's output is pinned byte for byte: speed work on it must not
// change a single output. A change that means to alter outputs updates the
// digests (the message lists the new ones). Level 3's changed when it began
// to drop candidates that trials show clearly behind, and again when its
// margins narrowed; all three when palette orderings began to be searched
// and ranked by their filtered trial; level 3's when small streams went
// back to every candidate's final compression.
TEST(PngOptimizer, OutputsStayByteIdentical) {
    // The inputs are the 126 table cases followed by the larger pictures. The digest depends on
    // their order and content, so a change to mix, generated or either list moves the pinned
    // values even when the optimizer is untouched.
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const LosslessCase& c : lossless_cases()) inputs.push_back(test::write_with_libpng(generated(c)));
    for (const PngPicture& p : larger_pictures()) inputs.push_back(test::write_with_libpng(p));
    const std::map<int, std::uint64_t> pinned = {{2, 0x899c51ff1780e136ull},
                                                 {3, 0xf68d6d4d0bd3c500ull},
                                                 {4, 0x00ab577fa62213efull}};
    for (const auto& [level, expected] : pinned) {
        // Starts afresh for each level, so a change limited to one level shows up in that level's
        // digest alone.
        Digest digest;
        for (const std::vector<std::uint8_t>& input : inputs) {
            Result<std::vector<std::uint8_t>> out = optimize_png(input, level);
            ASSERT_TRUE(out.ok()) << out.error();
            digest.add(out.value());
        }
        EXPECT_EQ(digest.value, expected) << "level " << level << ": 0x" << std::hex << digest.value;
    }
}

// Every piece on a thread of its own, all at once, the last one started first.
void all_at_once(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::vector<std::thread> threads;
    // The test comes before the decrement, so the body sees count - 1 down to 0 and the unsigned
    // counter never wraps inside the loop. A count of 0 starts no thread.
    for (std::size_t i = count; i-- > 0;) threads.emplace_back(body, i);
    // Returning only after every thread has ended is essential: the caller's pieces may refer to
    // its local data and the results are used right afterwards.
    for (std::thread& t : threads) t.join();
}

TEST(PngOptimizer, PiecesRunInAnyOrderGiveTheSameBytes) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const PngPicture& p : larger_pictures()) inputs.push_back(test::write_with_libpng(p));
    inputs.push_back(test::write_with_libpng(generated({3, 8, Alpha::Partial, Content::Rich, false})));
    inputs.push_back(test::write_with_libpng(generated({0, 2, Alpha::Binary, Content::Few, true})));
    // The serial run and the scattered run must agree, which fails if a piece depends on an
    // earlier one having finished or if a tie goes to whichever piece ends first. The EXIF
    // argument is given only to reach the runner behind it, as these pictures carry no EXIF.
    for (const std::vector<std::uint8_t>& input : inputs)
        for (int level : kLevels) {
            const Result<std::vector<std::uint8_t>> in_order = optimize_png(input, level);
            const Result<std::vector<std::uint8_t>> scattered =
                optimize_png(input, level, png::ExifChunk::OrientationOnly, all_at_once);
            ASSERT_TRUE(in_order.ok() && scattered.ok());
            EXPECT_EQ(scattered.value(), in_order.value()) << "level " << level;
        }
}

// Above a megabyte of filtered data the candidates left by the fast trials
// meet in a sampled trial at the final level (parallel pieces too): any
// order of the pieces gives the same bytes, and the pixels survive. The
// noisy gradient leaves several candidates to the sampled trial, and its
// samples compress to more than the least output that trial decides on.
TEST(PngOptimizer, LargeImageContestGivesTheSameBytesInAnyOrder) {
    const std::vector<PngPicture> pictures = {
        rgba_image(600, 440,
                   [](std::uint32_t x, std::uint32_t y) {
                       // Red and blue take their noise from the same hash, blue only its upper two
                       // bits, so the channels are related without being equal.
                       const auto noise = static_cast<std::uint8_t>(mix(x, y, 5) & 15);
                       return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x / 3 + noise),
                                                          static_cast<std::uint8_t>(y / 2),
                                                          static_cast<std::uint8_t>((x + y) / 5 + (noise >> 2)), 255};
                   }),
        rgba_image(640, 560, [](std::uint32_t x, std::uint32_t y) {
            // Here red and green are pure noise and blue is a gradient with a little noise. At
            // three bytes per pixel the rows hold 640 * 560 * 3 = 1,075,200 bytes.
            const std::uint32_t noise = mix(x, y, 9);
            return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(noise), static_cast<std::uint8_t>(noise >> 8),
                                               static_cast<std::uint8_t>(x / 2 + (noise >> 16 & 3)), 255};
        })};
    for (const PngPicture& picture : pictures) {
        const std::vector<std::uint8_t> input = test::write_with_libpng(picture);
        const Result<std::vector<std::uint8_t>> in_order = optimize_png(input, 3);
        const Result<std::vector<std::uint8_t>> scattered =
            optimize_png(input, 3, png::ExifChunk::OrientationOnly, all_at_once);
        ASSERT_TRUE(in_order.ok() && scattered.ok());
        EXPECT_EQ(scattered.value(), in_order.value());
        // Equal bytes from both runs would not reveal an error common to them, so one of the
        // outputs is also decoded and compared with the input.
        EXPECT_EQ(test::decode_with_libpng(in_order.value()).rgba16, test::decode_with_libpng(input).rgba16);
    }
}

// Above a megabyte of filtered data, two candidates left by the fast trials
// whose streams differ in a few rows are weighed on those rows alone (and
// the rows a match can reach), in parallel pieces too: the one kept is the
// one the final compression of both whole streams makes smaller. Lines of
// text between blank rows with a dithered strip in one place: brute force
// filters the strip's rows and keeps the rest unfiltered.
TEST(PngOptimizer, NearCopiesAreWeighedWhereTheyDiffer) {
    // Works on the raster directly instead of going through optimize_png, because the settings
    // have to be altered for the comparison. One byte per pixel makes 1280 * 960 = 1,228,800 bytes
    // of rows, above the level 3 decider's lower bound of 1 << 20.
    png::PngRaster raster;
    raster.width = 1280;
    raster.height = 960;
    raster.color_type = png::PngColorType::Palette;
    for (unsigned i = 0; i < 64; ++i) {
        const auto v = static_cast<std::uint8_t>(255 - i * 4);
        raster.palette.push_back({v, v, static_cast<std::uint8_t>(v / 2 + 100), 255});
    }
    for (std::uint32_t y = 0; y < raster.height; ++y)
        for (std::uint32_t x = 0; x < raster.width; ++x) {
            // Glyphs of 8x14 pixels, 24 kinds, in lines of 24 rows.
            const std::uint32_t line = y / 24, row = y % 24, glyph = mix(x / 8, line, 1) % 24;
            // Three of the 24 glyph kinds stay blank like spaces, and the ink keeps to rows 0 to
            // 13 and columns 40 to 1199, leaving margins.
            const bool ink = row < 14 && x >= 40 && x < 1200 && glyph > 2;
            // Depends on the glyph kind and the position inside it but not on the place in the
            // picture. Each kind therefore looks the same wherever it recurs, as real text does.
            const std::uint32_t shade = mix(glyph, x % 8, row);
            // Yields indices 41 to 63, while ink uses 1 to 40 and the background 0. The strip
            // therefore shares no index with the text, and 63 is still inside the palette of 64.
            const auto strip = static_cast<std::uint8_t>(41 + (x / 9 + y / 3 + (mix(x, y, 4) & 1)) % 23);
            raster.samples.push_back(y >= 500 && y < 520     ? strip
                                     : ink && shade % 3 == 0 ? static_cast<std::uint8_t>(1 + shade / 3 % 40)
                                                             : 0);
        }
    const png::PackedRows rows = png::packed_rows(raster);
    const png::PngOptimizerSettings three = *png::settings_for_level(3);
    // Without the weighing: both get the final compression.
    png::PngOptimizerSettings both_final = three;
    // Level 3 has a decider, as SettingsTable asserts, so the dereference holds. The change is
    // made on a copy, so the other two runs keep the real settings.
    both_final.decider->near_copy_share = std::size_t{1} << 30;
    const auto weighed = png::best_image_data(raster, rows.rows, three, run_in_order);
    const auto scattered = png::best_image_data(raster, rows.rows, three, all_at_once);
    const auto smaller = png::best_image_data(raster, rows.rows, both_final, run_in_order);
    ASSERT_TRUE(weighed && scattered && smaller);
    // The first check is that thread order does not matter, the second that weighing only the
    // differing rows picks the stream a full comparison would.
    EXPECT_EQ(*scattered, *weighed);
    EXPECT_EQ(*weighed, *smaller);
}

// From a megapixel on, the palette orderings are ranked on bands of rows
// (in parallel pieces too) when the bands hold enough to judge by: a noisy
// picture of 256 colours does. Any order of the pieces gives the same
// bytes, and the palette keeps every pixel.
TEST(PngOptimizer, PaletteOrderingsRankedOnBandsGiveTheSameBytesInAnyOrder) {
    const std::vector<std::uint8_t> input = test::write_with_libpng(rgba_image(1024, 1300, [](auto x, auto y) {
        // The low byte of the hash picks one of 256 colours for every pixel, which fills the
        // palette. The image has 1024 * 1300 = 1,331,200 pixels, over the megapixel from which
        // bands are used.
        const auto k = static_cast<std::uint8_t>(mix(x, y, 2));
        return std::array<std::uint8_t, 4>{k, static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>(255 - k),
                                           255};
    }));
    const Result<std::vector<std::uint8_t>> in_order = optimize_png(input, 2);
    const Result<std::vector<std::uint8_t>> scattered =
        optimize_png(input, 2, png::ExifChunk::OrientationOnly, all_at_once);
    ASSERT_TRUE(in_order.ok() && scattered.ok());
    EXPECT_EQ(scattered.value(), in_order.value());
    const test::LibpngImage got = test::decode_with_libpng(in_order.value());
    EXPECT_EQ(got.color_type, 3);
    EXPECT_EQ(got.rgba16, test::decode_with_libpng(input).rgba16);
}

// The sample is the same whole records of any candidate, spread from the
// first record to the last: a change inside a sampled record moves its
// size, one between the stripes does not; a sample as large as the stream
// is the stream.
TEST(PngCandidates, SampleTakesTheSameRowsSpreadOverTheStream) {
    constexpr std::size_t kRecord = 1000, kRecords = 100;
    std::vector<std::uint8_t> plain(kRecord * kRecords, 7);
    // Returns the plain stream with a single record replaced by noise. Noise barely compresses, so
    // the record costs close to its 1000 bytes if it is sampled and nothing at all if it is not.
    auto noisy = [&](std::size_t record) {
        std::vector<std::uint8_t> s = plain;
        for (std::size_t i = 0; i < kRecord; ++i)
            s[record * kRecord + i] = static_cast<std::uint8_t>(mix(static_cast<std::uint32_t>(i), 3, 4));
        return s;
    };
    const png::Deflater deflater(11);
    UninitializedBytes scratch;
    // Four stripes of two records: records 0-1, 32-33, 65-66 and 98-99.
    auto sampled = [&](const std::vector<std::uint8_t>& s) {
        return png::sampled_size(s, kRecord, 8 * kRecord, 4, deflater, scratch);
    };
    const std::size_t base = sampled(plain);
    // One record from each stripe, with the first and the last of the stream among them. The
    // margin of 500 is half a record, far more than an incidental change in the compressed size.
    for (std::size_t record : {0u, 33u, 65u, 99u}) EXPECT_GT(sampled(noisy(record)), base + 500) << record;
    // These lie between the stripes, and three of them directly beside one: 2 follows records 0-1,
    // 31 precedes 32-33 and 97 precedes 98-99. The sizes must be equal, since the sampled bytes
    // are the same.
    for (std::size_t record : {2u, 31u, 50u, 97u}) EXPECT_EQ(sampled(noisy(record)), base) << record;
    const std::vector<std::uint8_t> whole = noisy(50);
    // Record 50 is outside the four stripes above, so equality with the plain compressed size
    // shows that nothing is skipped once the sample covers the stream.
    EXPECT_EQ(png::sampled_size(whole, kRecord, whole.size(), 4, deflater, scratch),
              deflater.raw_size(whole, deflater.raw_bound(whole.size()), scratch));
}

// The runs around the records where two streams differ: each widened by
// the reach on both sides, cut at the stream's ends, overlapping ones
// merged, none where the streams agree.
TEST(PngCandidates, DifferingRunsCoverTheDifferencesAndWhatReachesThem) {
    constexpr std::size_t kRecord = 3, kRecords = 40;
    const std::vector<std::uint8_t> base(kRecord * kRecords, 9);
    struct Case {
        std::vector<std::size_t> changed;  // records, one byte each
        std::size_t reach;
        std::vector<std::pair<std::size_t, std::size_t>> runs;  // first, count
    };
    // With reach 4, changes at 10 and 18 cover 6-14 and 14-22, which overlap and give 17 records
    // from 6. Changes at 10 and 19 cover 6-14 and 15-23, which only touch and still merge into 18.
    // Changes at 10 and 20 leave record 15 between them, so two runs of 9 remain.
    const std::vector<Case> cases = {
        {{}, 4, {}},
        {{0}, 4, {{0, 5}}},
        {{39}, 4, {{35, 5}}},
        {{20}, 0, {{20, 1}}},
        {{10, 18}, 4, {{6, 17}}},
        {{10, 19}, 4, {{6, 18}}},
        {{10, 20}, 4, {{6, 9}, {16, 9}}},
        {{3, 4, 5}, 1, {{2, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> other = base;
        // Flips one bit in the middle byte of the three, so a record counts as different even when
        // its first and last bytes agree.
        for (std::size_t r : c.changed) other[r * kRecord + 1] ^= 0x40;
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const png::RowRange run : png::differing_runs(base, other, kRecord, c.reach))
            got.emplace_back(run.first, run.count);
        EXPECT_EQ(got, c.runs) << "first change " << (c.changed.empty() ? 0 : c.changed[0]) << ", reach " << c.reach;
    }
}

// A stream compressed once without a limit stands for a call with a budget:
// outside the few bytes of spare room libdeflate may want, the answer is
// known without calling again, and it is libdeflate's own answer.
TEST(PngDeflate, KnownSizeDecidesLikeACallWithThatRoom) {
    // The inputs range from 3 bytes, where there is hardly anything to compress, through a run of
    // one value to longer data of 23 values in groups of three.
    std::vector<std::vector<std::uint8_t>> inputs = {{1, 2, 3}, std::vector<std::uint8_t>(40, 7)};
    for (std::size_t n : {1000u, 30000u}) {
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>(mix(static_cast<std::uint32_t>(i / 3), 1, 2) % 23);
        inputs.push_back(data);
    }
    UninitializedBytes scratch;
    for (int level : {1, 4, 11}) {
        const png::Deflater deflater(level);
        for (const std::vector<std::uint8_t>& data : inputs) {
            // raw_bound gives enough room for any result, so this is the unrestricted size.
            // raw_size answers 0 when the output does not fit, which the comparison in the loop
            // relies on.
            const std::size_t size = deflater.raw_size(data, deflater.raw_bound(data.size()), scratch);
            ASSERT_GT(size, 0u);
            // Covers both sides of the boundary, from 3 bytes too few to 12 to spare. The
            // condition keeps the unsigned subtraction from wrapping for very small sizes.
            for (std::size_t room = size > 3 ? size - 3 : 0; room <= size + 12; ++room) {
                const bool real = deflater.raw_size(data, room, scratch) != 0;
                bool asked = false;
                // The callback stands for the real compression call and records whether fits_in
                // needed it.
                const bool decided = png::fits_in(size, room, [&] {
                    asked = true;
                    return real;
                });
                EXPECT_EQ(decided, real) << "level " << level << ", " << data.size() << " bytes, room " << room;
                // For a size of 100 the answer must come without asking at 97 to 99 and at 109 to
                // 112. From 100 to 108 asking is allowed but not required, and only the answer is
                // checked.
                if (room < size || room > size + 8) {
                    EXPECT_FALSE(asked) << "room " << room << " for " << size;
                }
            }
        }
    }
}

TEST(PngOptimizer, SameInputGivesSameBytesAlsoFromConcurrentCalls) {
    const std::vector<std::uint8_t> input =
        test::write_with_libpng(generated({6, 8, Alpha::Partial, Content::Rich, false}));
    for (int level : kLevels) {
        const Result<std::vector<std::uint8_t>> serial = optimize_png(input, level);
        ASSERT_TRUE(serial.ok());
        // The vector has its final size before any thread starts, so the references the threads
        // hold stay valid and each thread writes to an element of its own.
        std::vector<std::vector<std::uint8_t>> parallel(2);
        std::vector<std::thread> threads;
        for (auto& out : parallel)
            threads.emplace_back([&input, &out, level] {
                Result<std::vector<std::uint8_t>> r = optimize_png(input, level);
                // A failed call leaves the element empty, so it shows up as a mismatch with the
                // serial result after the joins.
                if (r) out = std::move(r.value());
            });
        for (auto& t : threads) t.join();
        for (const auto& out : parallel) EXPECT_EQ(out, serial.value()) << "level " << level;
    }
}

// Pins the choices that other tests build on, such as level 3 being the only level here with a
// ranking and a decider. The filter lists are compared as vectors, so their order is fixed along
// with their content.
TEST(PngOptimizer, SettingsTable) {
    using png::FilterStrategy;
    const auto two = png::settings_for_level(2), three = png::settings_for_level(3), four = png::settings_for_level(4);
    ASSERT_TRUE(two && three && four);
    EXPECT_FALSE(png::settings_for_level(1));
    EXPECT_FALSE(png::settings_for_level(5));
    EXPECT_EQ(two->filters, (std::vector<FilterStrategy>{FilterStrategy::None, FilterStrategy::Sub,
                                                         FilterStrategy::MinEntropy, FilterStrategy::FewestBigrams}));
    const std::vector<FilterStrategy> full = {FilterStrategy::None, FilterStrategy::FewestBigrams,
                                              FilterStrategy::BigramEntropy, FilterStrategy::BruteForce};
    EXPECT_EQ(three->filters, full);
    EXPECT_EQ(four->filters, full);
    EXPECT_FALSE(two->full_evaluation);
    EXPECT_TRUE(three->full_evaluation && four->full_evaluation);
    EXPECT_EQ(two->deflate_level, 11);
    EXPECT_EQ(three->deflate_level, 11);
    EXPECT_EQ(four->deflate_level, 12);
    EXPECT_FALSE(two->ranking);
    EXPECT_FALSE(four->ranking);
    ASSERT_TRUE(three->ranking);
    // The two bounds are 16 KiB and 1 MiB. The second equals the decider's bound below, and the
    // large-image tests choose their picture sizes with it in mind.
    EXPECT_EQ(three->ranking->least_stream_bytes, std::size_t{16} << 10);
    EXPECT_EQ(three->ranking->contest_stream_bytes, std::size_t{1} << 20);
    EXPECT_FALSE(two->decider || four->decider);
    ASSERT_TRUE(three->decider);
    EXPECT_EQ(three->decider->least_stream_bytes, std::size_t{1} << 20);
    // A level without settings must come back as an error even when the image itself is good.
    EXPECT_FALSE(optimize_png(small_png(), 5).ok());
}

}  // namespace
}  // namespace pixlane
