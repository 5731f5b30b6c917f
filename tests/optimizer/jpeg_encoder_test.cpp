// JPEG encoder: the exact segment layout, quantization tables for each
// quality, pixels as decoded by libjpeg, size limits and write failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "optimizer/formats/jpeg/jpeg_encoder.h"
#include "support/ijg_tables.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;

using test::kChromaBase;
using test::kLumaBase;

// A DQT payload (Pq/Tq byte + 64 entries in zigzag order) for quality q.
Bytes expected_dqt(std::uint8_t id, const int (&base)[64], int q) {
    const std::array<std::uint8_t, 64> table = test::ijg_table(base, q);
    Bytes out(table.begin(), table.end());
    // The high half of this byte is the precision, 0 for 8-bit entries, and the low half the table
    // number, so the id alone is the whole byte. The payload is then 65 bytes long.
    out.insert(out.begin(), id);
    return out;
}

// Keeps the status beside what reached the file, so a test can check both the error and that
// nothing was written.
struct Encoded {
    Status status;
    Bytes bytes;
};

// Encodes into out.jpg and reads the file back. Calls reuse the same path, but the bytes are
// copied into the result, so an earlier result outlives the next call.
Encoded encode_to_file(const test::ScratchDir& dir, const DecodedImage& image, int quality) {
    const auto path = dir / "out.jpg";
    auto file = platform::WritableFile::create(path);
    if (!file) return {Status(Error{file.error()}), {}};
    // The status is handed back unchecked because some callers expect the encoder to fail.
    Status status = encode_jpeg(image, quality, file.value());
    // The file is closed before it is read back, and after a failed encode as well.
    EXPECT_TRUE(file.value().close().ok());
    return {status, test::read_bytes(path)};
}

TEST(JpegEncoder, WritesTheFixedSegmentLayoutAndScaledTables) {
    test::ScratchDir dir;
    // Neither side is a multiple of 8, so the right and lower edges need partly filled blocks.
    const DecodedImage image = test::gradient_image(37, 23, ChannelLayout::Rgb);
    // The IJG scale is 5000 / q below 50 and 200 - 2q from there on: 49 gives 102 and 50 gives
    // 100. At the ends the table entries are clamped: q = 100 turns all into 1, while q = 1
    // multiplies by 50 and stops at 255.
    for (const int q : {100, 90, 82, 70, 10, 49, 50, 11, 1}) {
        SCOPED_TRACE("q=" + std::to_string(q));
        const Encoded out = encode_to_file(dir, image, q);
        ASSERT_TRUE(out.status.ok()) << out.status.error();
        const auto segments = test::jpeg_header_segments(out.bytes);
        std::vector<std::uint8_t> markers;
        for (const auto& s : segments) markers.push_back(s.marker);
        // Stops the test on any other layout, since the checks below address segments by fixed
        // index up to 9.
        ASSERT_EQ(markers, (std::vector<std::uint8_t>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));

        // JFIF version 1.02, density 1 x 1 without a unit, and no thumbnail.
        EXPECT_EQ(segments[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
        // 8-bit samples, height 23 before width 37, then three components. The factor 0x11 for
        // each means no chroma subsampling; the first uses quantization table 0, the others table
        // 1.
        EXPECT_EQ(segments[2].payload, (Bytes{8, 0, 23, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
        EXPECT_EQ(segments[3].payload, expected_dqt(0, kLumaBase, q));
        EXPECT_EQ(segments[4].payload, expected_dqt(1, kChromaBase, q));
        // The first component uses Huffman tables 0, the other two tables 1, each for DC and AC.
        // The last three bytes describe one baseline scan over coefficients 0 to 63.
        EXPECT_EQ(segments[9].payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

        // The Annex K.3 tables: class/id, code counts per length, first symbols.
        struct Dht {
            // High half: 0 for DC, 1 for AC. Low half: the table number.
            std::uint8_t class_id;
            Bytes counts;
            Bytes first_symbols;
        };
        // Listed in file order, DC then AC for luma, then the same for chroma. The DC rows hold
        // all 12 symbols, the AC rows only the first six.
        const Dht tables[] = {
            {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
            {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, {0x01, 0x02, 0x03, 0x00, 0x04, 0x11}},
            {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
            {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, {0x00, 0x01, 0x02, 0x03, 0x11, 0x04}},
        };
        for (int t = 0; t < 4; ++t) {
            const Bytes& payload = segments[5 + static_cast<std::size_t>(t)].payload;
            // Guards the reads below: one class byte, 16 counts and the listed symbols have to be
            // there.
            ASSERT_GE(payload.size(), 17u + tables[t].first_symbols.size());
            EXPECT_EQ(payload[0], tables[t].class_id);
            EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 17), tables[t].counts);
            int total = 0;
            for (const auto n : tables[t].counts) total += n;
            // The counts add up to the number of symbols: 12 in a DC table, 162 in an AC table,
            // giving payloads of 29 and 179 bytes.
            EXPECT_EQ(payload.size(), 17u + static_cast<std::size_t>(total));
            EXPECT_TRUE(
                std::equal(tables[t].first_symbols.begin(), tables[t].first_symbols.end(), payload.begin() + 17));
        }

        // After SOS only stuffed FF 00 bytes, then EOI at the very end: no
        // restart markers, no trailing segments.
        std::size_t header = 2;
        // SOI is the 2 bytes counted above. Each later segment adds a 2-byte marker, a 2-byte
        // length and its payload, so the scan data begins at byte 623 in this layout.
        for (std::size_t i = 1; i < segments.size(); ++i) header += 4 + segments[i].payload.size();
        ASSERT_GE(out.bytes.size(), header + 2);
        // The bound leaves out the last two bytes, which are the EOI marker and are checked
        // separately.
        for (std::size_t i = header; i + 2 < out.bytes.size(); ++i) {
            if (out.bytes[i] == 0xFF) {
                ASSERT_EQ(out.bytes[i + 1], 0x00) << "marker inside the scan at " << i;
            }
        }
        EXPECT_EQ(out.bytes[out.bytes.size() - 2], 0xFF);
        EXPECT_EQ(out.bytes.back(), 0xD9);
    }
}

// Compares the file with a 4:4:4 reference encoding of the same image and quality: identical scan
// bytes, and the same header segments once their order is ignored.
TEST(JpegEncoder, ScanDataEqualsLibjpegsOwn) {
    test::ScratchDir dir;
    const DecodedImage image = test::noise_image(300, 90, ChannelLayout::Rgb, 8, 4);  // several output buffers
    const Encoded ours = encode_to_file(dir, image, 90);
    ASSERT_TRUE(ours.status.ok()) << ours.status.error();
    const Bytes reference = test::jpeg_444_bytes(image, 90);
    ASSERT_EQ(ours.bytes.size(), reference.size());
    // Same bytes from SOS on; before it the same segments in another order.
    const auto sos = [](const Bytes& b) {
        // Finds the first SOS marker, starting behind SOI; without one the result is the size of
        // the file.
        for (std::size_t i = 2; i + 1 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
        }
        return b.size();
    };
    // Reordering segments does not change their total length, so the scan must begin at the same
    // offset in both files.
    ASSERT_EQ(sos(ours.bytes), sos(reference));
    EXPECT_TRUE(std::equal(ours.bytes.begin() + static_cast<std::ptrdiff_t>(sos(ours.bytes)), ours.bytes.end(),
                           reference.begin() + static_cast<std::ptrdiff_t>(sos(reference))));
    auto ours_segments = test::jpeg_header_segments(ours.bytes);
    auto reference_segments = test::jpeg_header_segments(reference);
    const auto by_marker_then_payload = [](const test::JpegSegment& a, const test::JpegSegment& b) {
        // The payload is the second key because DQT occurs twice and DHT four times; the marker
        // alone would leave their order open.
        return std::tie(a.marker, a.payload) < std::tie(b.marker, b.payload);
    };
    std::sort(ours_segments.begin(), ours_segments.end(), by_marker_then_payload);
    std::sort(reference_segments.begin(), reference_segments.end(), by_marker_then_payload);
    ASSERT_EQ(ours_segments.size(), reference_segments.size());
    for (std::size_t i = 0; i < ours_segments.size(); ++i) {
        EXPECT_EQ(ours_segments[i].marker, reference_segments[i].marker);
        if (ours_segments[i].marker != 0xE0) {  // APP0 differs only in the JFIF version and density
            EXPECT_EQ(ours_segments[i].payload, reference_segments[i].payload);
        }
    }
}

TEST(JpegEncoder, DecodesToTheSourceColours) {
    test::ScratchDir dir;
    // Builds fully transparent pixels with a chosen hidden colour, so black and white underneath
    // are both covered.
    auto transparent = [](std::uint8_t colour) {
        DecodedImage image = test::gradient_image(16, 16, ChannelLayout::Rgba);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = colour;
            image.pixels[i + 3] = 0;
        }
        return image;
    };
    struct Case {
        const char* name;
        DecodedImage image;
        int bound;  // largest per-sample error at quality 100 (4:4:4, no subsampling loss)
    };
    const Case cases[] = {
        {"rgb8", test::gradient_image(37, 23, ChannelLayout::Rgb), 4},
        {"rgb16", test::gradient_image(37, 23, ChannelLayout::Rgb, 16), 4},
        {"rgba8", test::gradient_image(20, 9, ChannelLayout::Rgba), 4},
        {"gray8", test::gradient_image(19, 21, ChannelLayout::Gray), 1},
        {"gray16", test::gradient_image(19, 21, ChannelLayout::Gray, 16), 1},
        {"gray_alpha16", test::gradient_image(19, 21, ChannelLayout::GrayAlpha, 16), 1},
        {"transparent black", transparent(0), 1},
        {"transparent white", transparent(255), 1},
        {"1x1", test::noise_image(1, 1, ChannelLayout::Rgb, 8, 3), 4},
        {"noise rgb", test::noise_image(33, 17, ChannelLayout::Rgb, 8, 8), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded out = encode_to_file(dir, c.image, 100);
        ASSERT_TRUE(out.status.ok()) << out.status.error();
        const auto decoded = test::libjpeg_decode(out.bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.image.width);
        EXPECT_EQ(decoded->height, c.image.height);
        // Gray sources are written with three components too.
        EXPECT_EQ(decoded->components, 3);
        // to_rgb8 brings gray, alpha and 16-bit sources to the packed 8-bit RGB that the decoder
        // returns, so samples can be compared one to one.
        const Bytes expected = to_rgb8(c.image);
        ASSERT_EQ(decoded->pixels.size(), expected.size());
        // Collects the largest error first, so a bad image gives one failure with the worst value
        // instead of one per sample.
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(int{decoded->pixels[i]} - int{expected[i]}));
        }
        EXPECT_LE(worst, c.bound);
    }
}

// Equal R, G and B give Cb = Cr = 128, which JPEG's level shift turns into 0. Every chroma
// coefficient is then zero, and quantization at any quality leaves it so; hence the exact
// comparison.
TEST(JpegEncoder, GrayInputHasFlatChroma) {
    test::ScratchDir dir;
    for (const int quality : {70, 100}) {
        const Encoded out = encode_to_file(dir, test::noise_image(21, 13, ChannelLayout::Gray, 8, 6), quality);
        ASSERT_TRUE(out.status.ok()) << out.status.error();
        const auto ycbcr = test::libjpeg_decode(out.bytes, true);
        ASSERT_TRUE(ycbcr.has_value());
        // Samples come as Y, Cb, Cr triples; luma is lossy and not checked here.
        for (std::size_t i = 0; i < ycbcr->pixels.size(); i += 3) {
            ASSERT_EQ(ycbcr->pixels[i + 1], 128) << i / 3;
            ASSERT_EQ(ycbcr->pixels[i + 2], 128) << i / 3;
        }
    }
}

TEST(JpegEncoder, RejectsSizesOutsideTheJpegRangeWithoutWriting) {
    test::ScratchDir dir;
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
    };
    // One past the largest side in each direction, and a zero width.
    for (const Case& c : {Case{65536, 1}, Case{1, 65536}, Case{0, 5}}) {
        DecodedImage image;
        image.width = c.width;
        image.height = c.height;
        image.layout = ChannelLayout::Rgb;
        // The buffer matches the claimed size, for example 65536 * 3 = 196608 bytes, so the
        // dimensions alone are the reason for the refusal. With width 0 it is empty.
        image.pixels.resize(image.bytes_per_row() * c.height);
        const Encoded out = encode_to_file(dir, image, 90);
        ASSERT_FALSE(out.status.ok());
        EXPECT_EQ(out.status.error(), "JPEG encode失敗: Invalid image size (" + std::to_string(c.width) + " x " +
                                          std::to_string(c.height) +
                                          ") to encode as JPEG: width and height must be >= 1 and <= 65535");
        // An empty file shows that the size is refused before the first byte goes out.
        EXPECT_TRUE(out.bytes.empty());
    }
}

TEST(JpegEncoder, LibjpegsOwnDimensionCapFailsWithoutWriting) {
    // libjpeg-turbo refuses sides above 65500 even though JPEG allows 65535.
    test::ScratchDir dir;
    // 65501 lies within the 65535 that the range check of the previous test allows, so the refusal
    // and its text come from the library. One row keeps the image small.
    const Encoded out = encode_to_file(dir, test::gradient_image(65501, 1, ChannelLayout::Rgb), 90);
    ASSERT_FALSE(out.status.ok());
    EXPECT_EQ(out.status.error(), "JPEG encode失敗: Maximum supported image dimension is 65500 pixels");
    EXPECT_TRUE(out.bytes.empty());
}

#ifndef _WIN32  // /dev/full, the device whose writes always fail, is Linux's
TEST(JpegEncoder, WriteFailureCarriesTheSystemText) {
    // The device opens like a normal file and fails only on writing, so creation has to succeed
    // here.
    auto full = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(full.ok()) << full.error();
    const Status status = encode_jpeg(test::gradient_image(16, 16, ChannelLayout::Rgb), 90, full.value());
    ASSERT_FALSE(status.ok());
    // The expected text is built from ENOSPC, the error this device reports, so the test does not
    // depend on the system's wording.
    EXPECT_EQ(status.error(), "JPEG encode失敗: " + platform::os_error_text(ENOSPC));
}
#endif

}  // namespace
}  // namespace pixlane
