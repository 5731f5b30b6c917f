// The EXIF orientation reader and the pixel transform that applies it.
#include "optimizer/orientation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>
#include <string>

#include "optimizer/decode/exif_orientation.h"
#include "support/image_metadata.h"

namespace pixlane {
namespace {

using test::Bytes;

// The reader takes both the bare TIFF block and the same block behind its Exif prefix, and must
// give the same answer for each.
TEST(ExifOrientation, ReadsEveryValueInBothByteOrdersWithOrWithoutPrefix) {
    for (std::uint16_t value = 1; value <= 8; ++value) {
        for (bool big_endian : {false, true}) {
            const Bytes tiff = test::exif_tiff(value, big_endian);
            EXPECT_EQ(exif_orientation(tiff), value) << value << (big_endian ? " MM" : " II");
            EXPECT_EQ(exif_orientation(test::exif_app1(tiff)), value) << value << " with Exif prefix";
        }
    }
}

TEST(ExifOrientation, TruncatedBlocksGiveOneUntilTheWholeEntryTableIsThere) {
    for (bool big_endian : {false, true}) {
        const Bytes tiff = test::exif_tiff(6, big_endian);
        // This comes to 46. The orientation entry is already complete at byte 34, yet lengths from
        // 34 to 45 must still give 1, because the table as a whole is cut off.
        constexpr std::size_t kTableEnd = 8 + 2 + 3 * 12;  // header, count, three entries
        for (std::size_t n = 0; n <= tiff.size(); ++n) {
            const std::span<const std::uint8_t> cut(tiff.data(), n);
            EXPECT_EQ(exif_orientation(cut), n < kTableEnd ? 1 : 6) << "length " << n;
        }
    }
}

TEST(ExifOrientation, HostileOrOddBlocksFailSafe) {
    struct Case {
        const char* name;
        std::size_t at;      // byte offset in the little-endian block
        std::uint8_t value;  // byte written there
    };
    // Entry 1 (Orientation) starts at 8 + 2 + 12 = 22.
    const Case cases[] = {
        {"byte order mark", 0, 'X'},
        {"magic 43", 2, 43},
        {"IFD offset past end", 4, 0xF0},
        {"IFD offset inside header", 4, 2},
        {"entry count huge", 8, 0xFF},
        {"value 0", 30, 0},
        {"value 9", 30, 9},
        {"value high byte", 31, 1},
    };
    for (const Case& c : cases) {
        Bytes tiff = test::exif_tiff(3, false);
        tiff[c.at] = c.value;
        EXPECT_EQ(exif_orientation(tiff), 1) << c.name;
    }
    EXPECT_EQ(exif_orientation({}), 1);
    EXPECT_TRUE(is_exif_app1(test::exif_app1(test::exif_tiff(1, false))));
    EXPECT_FALSE(is_exif_app1(test::exif_tiff(1, false)));
}

// The Orientation entry of test::exif_tiff rewritten: its type, count and
// values (each in the type's width and the block's byte order), in the entry
// when they fit in four bytes, else appended to the block with the entry
// pointing there, or at `offset` when one is given.
struct StoredEntry {
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint32_t> values;
    std::optional<std::uint32_t> offset = std::nullopt;
};

Bytes block_with(const StoredEntry& e, bool big_endian) {
    Bytes tiff = test::exif_tiff(1, big_endian);
    const auto put = [&](std::size_t at, std::uint32_t v, std::size_t bytes) {
        if (tiff.size() < at + bytes) tiff.resize(at + bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            tiff[at + i] = static_cast<std::uint8_t>(v >> (8 * (big_endian ? bytes - 1 - i : i)));
        }
    };
    constexpr std::size_t kEntry = 22;
    const std::size_t width = e.type == 3 || e.type == 8 ? 2 : e.type == 4 || e.type == 9 ? 4 : 1;
    put(kEntry + 2, e.type, 2);
    put(kEntry + 4, e.count, 4);
    put(kEntry + 8, 0, 4);
    std::size_t at = kEntry + 8;
    if (width * e.values.size() > 4) {
        at = tiff.size();
        put(kEntry + 8, e.offset.value_or(static_cast<std::uint32_t>(at)), 4);
    }
    for (std::uint32_t v : e.values) {
        put(at, v, width);
        at += width;
    }
    return tiff;
}

TEST(ExifOrientation, TakesTheFirstValueOfAnyIntegerTypeAndNothingElse) {
    struct Case {
        const char* name;
        StoredEntry entry;
        std::optional<std::uint8_t> value;
    };
    const Case cases[] = {
        {"BYTE", {1, 1, {6}}, 6},
        {"SHORT", {3, 1, {6}}, 6},
        {"LONG", {4, 1, {6}}, 6},
        {"SBYTE", {6, 1, {6}}, 6},
        {"SSHORT", {8, 1, {6}}, 6},
        {"SLONG", {9, 1, {8}}, 8},
        {"BYTE count 4", {1, 4, {5, 1, 1, 1}}, 5},
        {"SHORT count 2", {3, 2, {6, 3}}, 6},
        {"SHORT count 3, stored after the IFD", {3, 3, {7, 1, 1}}, 7},
        {"LONG count 2, stored after the IFD", {4, 2, {6, 1}}, 6},
        {"LONG count 2, offset past the end", {4, 2, {6, 1}, 0xFFFFFFF0u}, std::nullopt},
        {"LONG count 2, offset three bytes before the end", {4, 2, {6, 1}, 58 + 8 - 3}, std::nullopt},
        {"count 0", {3, 0, {6}}, std::nullopt},
        {"LONG 0", {4, 1, {0}}, std::nullopt},
        {"LONG 9", {4, 1, {9}}, std::nullopt},
        {"LONG 6 plus 65536", {4, 1, {0x10006}}, std::nullopt},
        {"SSHORT -6", {8, 1, {0xFFFA}}, std::nullopt},
        {"SLONG -1", {9, 1, {0xFFFFFFFFu}}, std::nullopt},
        {"SBYTE -2", {6, 1, {0xFE}}, std::nullopt},
        {"ASCII \"6\"", {2, 2, {'6', 0}}, std::nullopt},
        {"UNDEFINED", {7, 1, {6}}, std::nullopt},
        {"RATIONAL 6/1", {5, 1, {6, 0, 0, 0, 0, 0, 0, 1}}, std::nullopt},
        {"unknown type 0", {0, 1, {6}}, std::nullopt},
    };
    for (const Case& c : cases) {
        for (bool big_endian : {false, true}) {
            const Bytes tiff = block_with(c.entry, big_endian);
            const std::optional<OrientationTag> tag = exif_orientation_tag(tiff);
            ASSERT_TRUE(tag.has_value()) << c.name;
            EXPECT_EQ(tag->value, c.value) << c.name << (big_endian ? " MM" : " II");
            EXPECT_FALSE(tag->repeated) << c.name;
            EXPECT_EQ(exif_orientation(tiff), c.value.value_or(1)) << c.name << (big_endian ? " MM" : " II");
        }
    }
}

TEST(ExifOrientation, TagSaysWhetherThereIsOneAndWhetherItIsRepeated) {
    Bytes tiff = test::exif_tiff(6, false);
    EXPECT_EQ(exif_orientation_tag(tiff)->value, 6);
    // Entry 1 (Orientation) at 22, entry 2 (Software) at 34.
    Bytes repeated = tiff;
    repeated[34] = 0x12;
    repeated[35] = 0x01;
    ASSERT_TRUE(exif_orientation_tag(repeated).has_value());
    EXPECT_EQ(exif_orientation_tag(repeated)->value, 6);  // the first counts
    EXPECT_TRUE(exif_orientation_tag(repeated)->repeated);
    Bytes absent = tiff;
    absent[22] = 0x13;
    EXPECT_FALSE(exif_orientation_tag(absent).has_value());
    EXPECT_EQ(exif_orientation(absent), 1);
    EXPECT_FALSE(exif_orientation_tag({}).has_value());
}

// A w x h image whose pixel n (row-major) holds n + 1 in every sample.
DecodedImage numbered(std::uint32_t w, std::uint32_t h, ChannelLayout layout, std::uint8_t depth) {
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.layout = layout;
    image.bit_depth = depth;
    // The row size depends on width, layout and depth, so those are set first.
    image.pixels.resize(image.bytes_per_row() * h);
    const unsigned channels = channel_count(layout);
    for (std::size_t n = 0; n < std::size_t{w} * h; ++n) {
        for (unsigned c = 0; c < channels; ++c) {
            // Samples also differ by channel, so swapped channels show up: the first RGB pixel is
            // 1000, 1001, 1002 at 16 bits and 1, 21, 41 at 8 bits. Large values wrap, but within a
            // channel they repeat only after 8192 pixels at 16 bits and 256 at 8 bits, well above
            // the 210 pixels of the largest image used here.
            const auto v = static_cast<std::uint16_t>((n + 1) * 1000 + c);
            if (depth == 16)
                std::memcpy(&image.pixels[(n * channels + c) * 2], &v, 2);
            else
                image.pixels[n * channels + c] = static_cast<std::uint8_t>(n + 1 + 20 * c);
        }
    }
    return image;
}

// Pixel ids of a w x h grid after mirror (X, Y) and transpose (T) steps, the
// composition each orientation stands for.
struct Grid {
    std::uint32_t w, h;
    std::vector<unsigned> ids;
    unsigned at(std::uint32_t x, std::uint32_t y) const { return ids[std::size_t{y} * w + x]; }
};

// Works backwards from the output: for each target position in row order it looks up the source
// pixel, so appending fills the grid correctly. Only T swaps width and height. For X on a grid 3
// wide, output column 0 reads source column 2.
Grid step(const Grid& g, char op) {
    Grid out = op == 'T' ? Grid{g.h, g.w, {}} : Grid{g.w, g.h, {}};
    for (std::uint32_t y = 0; y < out.h; ++y) {
        for (std::uint32_t x = 0; x < out.w; ++x) {
            if (op == 'X') out.ids.push_back(g.at(g.w - 1 - x, y));
            if (op == 'Y') out.ids.push_back(g.at(x, g.h - 1 - y));
            if (op == 'T') out.ids.push_back(g.at(y, x));
        }
    }
    return out;
}

// The orientation indexes the step list directly, so it must be 0 to 8. Steps run left to right.
// For 6, "TX", the rows 0 1 2 / 3 4 5 become 0 3 / 1 4 / 2 5 and then 3 0 / 4 1 / 5 2.
Grid reference(std::uint32_t w, std::uint32_t h, std::uint8_t orientation) {
    static const char* kSteps[] = {"", "", "X", "XY", "Y", "T", "TX", "TXY", "TY"};
    Grid g{w, h, {}};
    for (unsigned n = 0; n < w * h; ++n) g.ids.push_back(n);
    for (const char* s = kSteps[orientation]; *s; ++s) g = step(g, *s);
    return g;
}

// Both the transform and the reference are held to a result worked out by hand, so the broad
// comparison below can't pass merely because the two share a mistake. Pixels are one higher than
// ids, as numbering starts at 1.
TEST(ApplyOrientation, RotateClockwiseAnchorsTheReference) {
    // a b c       d a
    // d e f  ->   e b
    //             f c
    DecodedImage image = numbered(3, 2, ChannelLayout::Gray, 8);
    apply_orientation(image, 6);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
    const Grid g = reference(3, 2, 6);
    EXPECT_EQ(g.ids, (std::vector<unsigned>{3, 0, 4, 1, 5, 2}));
}

TEST(ApplyOrientation, EveryValueLayoutAndDepthMatchesTheReference) {
    struct Layout {
        ChannelLayout layout;
        std::uint8_t depth;
    };
    const Layout layouts[] = {{ChannelLayout::Gray, 8}, {ChannelLayout::GrayAlpha, 8}, {ChannelLayout::Rgb, 8},
                              {ChannelLayout::Rgba, 8}, {ChannelLayout::Gray, 16},     {ChannelLayout::GrayAlpha, 16},
                              {ChannelLayout::Rgb, 16}, {ChannelLayout::Rgba, 16}};
    // 70 x 3 crosses the 64-pixel tiles of the transform.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{3, 2}, {1, 1}, {70, 3}};
    for (const Layout& l : layouts) {
        for (auto [w, h] : sizes) {
            const DecodedImage original = numbered(w, h, l.layout, l.depth);
            // Whole pixels are compared, for example 4 * 2 = 8 bytes for 16-bit RGBA, so a move
            // that split or reordered samples would fail.
            const std::size_t pixel_bytes = channel_count(l.layout) * (l.depth / 8u);
            for (std::uint8_t o = 1; o <= 8; ++o) {
                DecodedImage image = original;
                apply_orientation(image, o);
                const Grid g = reference(w, h, o);
                ASSERT_EQ(image.width, g.w);
                ASSERT_EQ(image.height, g.h);
                // The size checks come first and stop the test, because the loop below indexes the
                // buffer by the reference's pixel count.
                ASSERT_EQ(image.pixels.size(), original.pixels.size());
                for (std::size_t n = 0; n < g.ids.size(); ++n) {
                    // The reference id at n names the source pixel that must now stand at output
                    // position n.
                    ASSERT_EQ(0, std::memcmp(&image.pixels[n * pixel_bytes], &original.pixels[g.ids[n] * pixel_bytes],
                                             pixel_bytes))
                        << "orientation " << int(o) << " pixel " << n << " size " << w << "x" << h << " channels "
                        << channel_count(l.layout) << " depth " << int(l.depth);
                }
            }
        }
    }
}

TEST(ApplyOrientation, OutOfRangeValuesLeaveTheImageAlone) {
    const DecodedImage original = numbered(3, 2, ChannelLayout::Rgb, 8);
    // Orientation 1 means upright, so it belongs with the invalid values here: none of them may
    // change the image.
    for (int o : {0, 1, 9, 255}) {
        DecodedImage image = original;
        apply_orientation(image, static_cast<std::uint8_t>(o));
        EXPECT_EQ(image.pixels, original.pixels);
        EXPECT_EQ(image.width, 3u);
    }
}

}  // namespace
}  // namespace pixlane
