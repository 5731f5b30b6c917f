// JPEG quality estimate: the inverse of the IJG scaling over every quality,
// the marker walk on hand-made headers, the 64 KiB read bound, and the skip
// decision on real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "optimizer/formats/jpeg/jpeg_encoder.h"
#include "optimizer/jpeg_quality_estimate.h"
#include "support/ijg_tables.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;
using test::concat;

// The luminance table an IJG encoder writes at quality q, zigzag order.
QuantTable ijg_luma_table(int q) { return test::ijg_table(test::kLumaBase, q); }

// With all entries equal, zigzag and natural order read the same, so this can be compared whole
// with any table the marker walk returns.
QuantTable filled(std::uint8_t value) {
    QuantTable table;
    table.fill(value);
    return table;
}

// Builds the table for each quality from 1 to 100 and asks for the quality back. The loop has
// three expectations: a rising range where entries saturate, an offset of one at 50 and 100, and
// the exact quality elsewhere.
TEST(JpegQualityEstimate, InvertsTheIjgScaling) {
    int previous = 0;
    for (int q = 1; q <= 100; ++q) {
        SCOPED_TRACE(q);
        const auto estimate = estimate_jpeg_quality(ijg_luma_table(q));
        ASSERT_TRUE(estimate.has_value());
        if (q <= 16) {
            // Entries clamp at 255, so low qualities blur together.
            EXPECT_GE(*estimate, 6);
            EXPECT_LE(*estimate, 17);
            // In the saturated range only the order is promised: a higher quality must not get a
            // lower estimate than the one before it.
            EXPECT_GE(*estimate, previous);
        } else if (q == 50 || q == 100) {
            // The estimate sits one below the true quality at these two points. The skip test
            // further down relies on it: a file saved at 50 counts as 49 there.
            EXPECT_EQ(*estimate, q - 1);
        } else {
            EXPECT_EQ(*estimate, q);
        }
        previous = *estimate;
    }
    // At quality 1 the scale is 5000 percent, so even the smallest base entry, 10, becomes 500 and
    // is cut to 255. The table is then the same as filled(255), and both must give 6.
    EXPECT_EQ(estimate_jpeg_quality(ijg_luma_table(1)), 6);
    EXPECT_EQ(estimate_jpeg_quality(ijg_luma_table(16)), 17);
    EXPECT_EQ(estimate_jpeg_quality(filled(255)), 6);
    EXPECT_EQ(estimate_jpeg_quality(filled(0)), std::nullopt);
}

// A DQT segment holding the given tables (each: Pq/Tq byte then entries).
Bytes dqt(const std::vector<Bytes>& tables) {
    // The length field counts its own two bytes but not the marker. One 8-bit table gives 2 + 65 =
    // 67, written high byte first as 00 43.
    std::size_t length = 2;
    for (const auto& t : tables) length += t.size();
    Bytes out = {0xFF, 0xDB, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    for (const auto& t : tables) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// One id byte and 64 one-byte entries. The id must stay below 16, because its high half is the
// precision and zero there means 8-bit entries.
Bytes table8(std::uint8_t id, std::uint8_t value) {
    Bytes t(65, value);
    t[0] = id;
    return t;
}

// 64 two-byte entries after the id byte make 129. Setting 0x10 marks the table as 16-bit, so the
// walk has to step over 128 entry bytes, not 64, to find the next table.
Bytes table16(std::uint8_t id) {
    Bytes t(129, 0x01);
    t[0] = static_cast<std::uint8_t>(0x10 | id);
    return t;
}

// The payload may be at most 65533 bytes, since the length with its own two bytes must fit in 16
// bits. The filler 0x20 can't be taken for the 0xFF that starts a marker.
Bytes segment(std::uint8_t marker, std::size_t payload_bytes) {
    const std::size_t length = payload_bytes + 2;
    Bytes out(4 + payload_bytes, 0x20);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return out;
}

TEST(JpegQualityEstimate, WalksMarkersToTheFirstEightBitLumaTable) {
    const Bytes soi = {0xFF, 0xD8};
    const Bytes app0 = segment(0xE0, 14);
    const Bytes sos = segment(0xDA, 10);
    const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint8_t> value;  // the found table's fill value
    };
    // Ten entries are cut from the end, while the length field still promises 67 bytes and only 57
    // are left after the marker.
    Bytes truncated = concat({soi, app0, dqt({table8(0, 7)})});
    truncated.resize(truncated.size() - 10);
    // An empty value means that no table may be found. In the case with length 0x20, the segment
    // has 30 bytes after its length field, too few for a 65-byte table, even though the bytes that
    // follow would complete it.
    const Case cases[] = {
        {"plain", concat({soi, app0, dqt({table8(0, 7)}), sos, tail}), 7},
        {"fill bytes", concat({soi, {0xFF, 0xFF, 0xFF}, app0, {0xFF, 0xFF}, dqt({table8(0, 7)}), sos, tail}), 7},
        {"RST and TEM first", concat({soi, {0xFF, 0xD3, 0xFF, 0x01}, app0, dqt({table8(0, 7)}), sos, tail}), 7},
        {"stray bytes between segments", concat({soi, {0x00, 0x12}, app0, dqt({table8(0, 7)}), sos, tail}), 7},
        {"16-bit table 0 first", concat({soi, dqt({table16(0), table8(1, 9), table8(0, 7)}), sos, tail}), 7},
        {"first table 0 wins", concat({soi, dqt({table8(1, 9)}), dqt({table8(0, 7)}), dqt({table8(0, 3)}), tail}), 7},
        {"only table 1", concat({soi, dqt({table8(1, 9)}), sos, tail}), std::nullopt},
        {"SOS before DQT", concat({soi, app0, sos, dqt({table8(0, 7)}), tail}), std::nullopt},
        {"EOI before DQT", concat({soi, {0xFF, 0xD9}, dqt({table8(0, 7)}), tail}), std::nullopt},
        {"segment cut off", truncated, std::nullopt},
        {"table longer than its segment", concat({soi, {0xFF, 0xDB, 0x00, 0x20}, table8(0, 7), sos, tail}),
         std::nullopt},
        {"length below 2", concat({soi, {0xFF, 0xE1, 0x00, 0x01}, dqt({table8(0, 7)}), tail}), std::nullopt},
        {"no SOI", concat({app0, dqt({table8(0, 7)}), tail}), std::nullopt},
        {"three bytes", {0xFF, 0xD8, 0xFF}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = find_luma_table_in(c.bytes);
        // This has to stop the test on a mismatch, because the comparison below dereferences both
        // optionals.
        ASSERT_EQ(table.has_value(), c.value.has_value());
        if (table) {
            EXPECT_EQ(*table, filled(*c.value));
        }
    }
}

TEST(JpegQualityEstimate, ReadsOnlyTheFirst64KiB) {
    test::ScratchDir dir;
    // 65,539 + 4,502 bytes of APP1 push the tables past the 64 KiB read.
    const Bytes bytes = concat({{0xFF, 0xD8},
                                segment(0xE1, 65533),
                                segment(0xE1, 4500),
                                dqt({table8(0, 7)}),
                                segment(0xDA, 10),
                                {0xFF, 0xD9}});
    // The walk over bytes in memory has no such bound, so finding the table here proves the
    // headers are good and that the file lookup below fails only because of the read limit.
    ASSERT_TRUE(find_luma_table_in(bytes).has_value());
    test::write_bytes(dir / "big_exif.jpg", bytes);
    EXPECT_FALSE(find_luma_table(dir / "big_exif.jpg").has_value());
    // Without a table there is no estimate, and without an estimate the file is not skipped,
    // whatever the target.
    EXPECT_FALSE(should_skip_jpeg(dir / "big_exif.jpg", 10));
    EXPECT_FALSE(find_luma_table(dir / "missing.jpg").has_value());
}

TEST(JpegQualityEstimate, SkipsOnlyWhenTheTargetIsNotBelowTheEstimate) {
    test::ScratchDir dir;
    const DecodedImage image = test::gradient_image(16, 16, ChannelLayout::Rgb);
    struct Case {
        int saved_at;
        int target;
        bool skip;
    };
    // A target equal to the estimate already skips. For the file saved at 50 the estimate is 49,
    // so target 49 skips and 48 does not.
    const Case cases[] = {{82, 82, true},   {82, 90, true}, {82, 70, false}, {100, 90, false},
                          {100, 100, true}, {50, 49, true}, {50, 48, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.saved_at) + " -> " + std::to_string(c.target));
        // Files from libjpeg and from our own encoder carry the same tables.
        test::write_bytes(dir / "libjpeg.jpg", test::jpeg_bytes(image, c.saved_at));
        EXPECT_EQ(should_skip_jpeg(dir / "libjpeg.jpg", c.target), c.skip);
        auto file = platform::WritableFile::create(dir / "ours.jpg");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(encode_jpeg(image, c.saved_at, file.value()).ok());
        // The file is closed before the skip check opens it by path, so that everything written is
        // there to read.
        ASSERT_TRUE(file.value().close().ok());
        EXPECT_EQ(should_skip_jpeg(dir / "ours.jpg", c.target), c.skip);
    }
    // Equality counts as no gain, while a missing estimate never does, not even at target 100.
    EXPECT_TRUE(target_cannot_gain(70, 70));
    EXPECT_FALSE(target_cannot_gain(std::nullopt, 100));
}

}  // namespace
}  // namespace pixlane
