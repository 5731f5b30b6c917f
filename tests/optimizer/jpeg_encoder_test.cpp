// JPEG encoder: the exact segment layout for each chroma layout and gray,
// quantization tables for each quality, Huffman tables made for the image,
// pixels as decoded by libjpeg and stb_image, size limits and write failures.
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
    // The result is 65 bytes. An id of 0 or 1 leaves the high half of the first byte zero, which
    // marks 8-bit entries, and names the table in the low half.
    const std::array<std::uint8_t, 64> table = test::ijg_table(base, q);
    Bytes out(table.begin(), table.end());
    out.insert(out.begin(), id);
    return out;
}

// Keeps the encoder's status next to what reached the disk, so failure tests can check both the
// message and that nothing was written.
struct Encoded {
    Status status;
    Bytes bytes;
};

Encoded encode_to_file(const test::ScratchDir& dir, const DecodedImage& image, int quality) {
    const auto path = dir / "out.jpg";
    auto file = platform::WritableFile::create(path);
    // A file that cannot be created is reported like an encoder error, with no bytes, so callers
    // need only one status check.
    if (!file) return {Status(Error{file.error()}), {}};
    Status status = encode_jpeg(image, quality, file.value());
    // Closing comes before reading back, so the bytes on disk are complete. It is checked even
    // when encoding failed, because a failed encode must still leave a file that closes properly.
    EXPECT_TRUE(file.value().close().ok());
    return {status, test::read_bytes(path)};
}

// The four Annex K.3 tables (luminance DC and AC, chrominance DC and AC):
// code counts per length.
const Bytes kStandardCounts[] = {
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
};

// Takes the image by value, so one source can serve several layouts without being changed.
DecodedImage with_chroma(DecodedImage image, ChromaSubsampling chroma) {
    image.chroma = chroma;
    return image;
}

// Pins the header segment by segment for every layout and quality, then checks the scan's end and
// decodes the result twice. The segment list starts with SOI, so APP0 is entry 1, SOF0 entry 2 and
// the first DQT entry 3.
TEST(JpegEncoder, WritesTheLayoutWithScaledTablesAndTablesMadeForTheImage) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        DecodedImage image;
        Bytes markers;
        Bytes sof0;  // after precision, height and width
        Bytes sos;
    };
    // 37 x 23 is a multiple of neither 8 nor 16, so each layout has partly filled blocks at the
    // right and bottom edges.
    const DecodedImage rgb = test::gradient_image(37, 23, ChannelLayout::Rgb);
    const Bytes colour_markers{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    // Three components: the first uses DC and AC tables 0, the other two tables 1 (0x11). The
    // closing 0, 63, 0 covers all coefficients in a single pass, as a baseline scan must.
    const Bytes colour_sos{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    // Each component is an id, its sampling factors and its quantization table. The factors hold
    // across in the high half and down in the low half, so 0x21 is 4:2:2. Chroma stays at 0x11 and
    // only luma changes.
    const auto colour_sof = [](std::uint8_t luma) { return Bytes{3, 1, luma, 0, 2, 0x11, 1, 3, 0x11, 1}; };
    const Case cases[] = {
        {"4:4:4", rgb, colour_markers, colour_sof(0x11), colour_sos},
        {"4:2:0", with_chroma(rgb, {2, 2}), colour_markers, colour_sof(0x22), colour_sos},
        {"4:2:2", with_chroma(rgb, {2, 1}), colour_markers, colour_sof(0x21), colour_sos},
        {"4:4:0", with_chroma(rgb, {1, 2}), colour_markers, colour_sof(0x12), colour_sos},
        // Only 1 and 2 are layouts the image can bring; anything else is full resolution.
        {"unknown layout", with_chroma(rgb, {3, 4}), colour_markers, colour_sof(0x11), colour_sos},
        {"gray", test::gradient_image(37, 23, ChannelLayout::Gray), Bytes{0xD8, 0xE0, 0xC0, 0xDB, 0xC4, 0xC4, 0xDA},
         Bytes{1, 1, 0x11, 0}, Bytes{1, 1, 0x00, 0, 63, 0}},
    };
    for (const Case& c : cases) {
        // libjpeg's scaling rule changes at 50, so both sides are tried: 49 gives 5000 / 49 = 102
        // percent and 50 gives 200 - 2 * 50 = 100 percent. The ends meet the clamps, as 100 brings
        // every entry to 1 and 1 scales by 5000 percent.
        for (const int q : {100, 90, 82, 70, 10, 49, 50, 11, 1}) {
            SCOPED_TRACE(std::string(c.name) + " q=" + std::to_string(q));
            const Encoded out = encode_to_file(dir, c.image, q);
            ASSERT_TRUE(out.status.ok()) << out.status.error();
            const auto segments = test::jpeg_header_segments(out.bytes);
            Bytes markers;
            for (const auto& s : segments) markers.push_back(s.marker);
            // Fatal, because the checks below address segments by position.
            ASSERT_EQ(markers, c.markers);

            // The NUL-ended JFIF tag, version 1.2, no density unit, a 1 x 1 aspect ratio and no
            // thumbnail.
            EXPECT_EQ(segments[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
            // Precision 8, then height 23 before width 37, each as two bytes with the high one
            // first.
            Bytes sof0{8, 0, 23, 0, 37};
            sof0.insert(sof0.end(), c.sof0.begin(), c.sof0.end());
            EXPECT_EQ(segments[2].payload, sof0);
            EXPECT_EQ(segments[3].payload, expected_dqt(0, kLumaBase, q));
            const bool gray = c.image.layout == ChannelLayout::Gray;
            if (!gray) {
                EXPECT_EQ(segments[4].payload, expected_dqt(1, kChromaBase, q));
            }
            EXPECT_EQ(segments.back().payload, c.sos);

            // DC and AC per table identifier, each a well-formed table that
            // is not the standard one of its kind.
            const std::size_t first_dht = gray ? 4 : 5;
            // The high half is 0 for DC and 1 for AC, the low half the table number. The order
            // matches kStandardCounts, so t indexes both, and gray stops after the first pair.
            const std::uint8_t class_ids[] = {0x00, 0x10, 0x01, 0x11};
            for (std::size_t t = 0; t < (gray ? 2u : 4u); ++t) {
                const Bytes& payload = segments[first_dht + t].payload;
                // One id byte and 16 counts have to be there before they are read.
                ASSERT_GE(payload.size(), 17u);
                EXPECT_EQ(payload[0], class_ids[t]);
                const Bytes counts(payload.begin() + 1, payload.begin() + 17);
                int total = 0;
                for (const auto n : counts) total += n;
                // The counts say how many codes each length has, and every code is followed by one
                // symbol byte, so their sum fixes the payload size.
                EXPECT_EQ(payload.size(), 17u + static_cast<std::size_t>(total));
                EXPECT_NE(counts, kStandardCounts[t]);
            }

            // After SOS only stuffed FF 00 bytes, then EOI at the very end: no
            // restart markers, no trailing segments.
            std::size_t header = 2;
            // Starts behind the two bytes of SOI and adds marker, length field and payload for
            // each segment: APP0 with its 14 bytes takes it from 2 to 20. After SOS it points at
            // the first scan byte.
            for (std::size_t i = 1; i < segments.size(); ++i) header += 4 + segments[i].payload.size();
            ASSERT_GE(out.bytes.size(), header + 2);
            // The bound leaves out the closing EOI pair, the one marker allowed here.
            for (std::size_t i = header; i + 2 < out.bytes.size(); ++i) {
                if (out.bytes[i] == 0xFF) {
                    ASSERT_EQ(out.bytes[i + 1], 0x00) << "marker inside the scan at " << i;
                }
            }
            EXPECT_EQ(out.bytes[out.bytes.size() - 2], 0xFF);
            EXPECT_EQ(out.bytes.back(), 0xD9);

            // Both decoders read it, at the image's size.
            const auto by_libjpeg = test::libjpeg_decode(out.bytes);
            const auto by_stb = test::stb_decode(out.bytes);
            ASSERT_TRUE(by_libjpeg.has_value());
            ASSERT_TRUE(by_stb.has_value());
            EXPECT_EQ(by_stb->width, 37u);
            EXPECT_EQ(by_stb->height, 23u);
            EXPECT_EQ(by_stb->components, gray ? 1 : 3);
        }
    }
}

// Encodes the same noise with the encoder and with the reference helper and compares all of it
// except APP0's payload. Noise fills the scan with data, and two chroma layouts cover both full
// and halved colour planes.
TEST(JpegEncoder, ScanDataEqualsLibjpegsOwn) {
    test::ScratchDir dir;
    const DecodedImage noise = test::noise_image(300, 90, ChannelLayout::Rgb, 8, 4);  // several output buffers
    for (const ChromaSubsampling chroma : {ChromaSubsampling{1, 1}, ChromaSubsampling{2, 2}}) {
        SCOPED_TRACE(std::to_string(chroma.across) + "x" + std::to_string(chroma.down));
        const Encoded ours = encode_to_file(dir, with_chroma(noise, chroma), 90);
        ASSERT_TRUE(ours.status.ok()) << ours.status.error();
        const Bytes reference = test::jpeg_reference_bytes(noise, 90, chroma);
        // Equal totals, together with the equal SOS offsets checked below, make the two tails the
        // same length, which the three-iterator std::equal takes for granted.
        ASSERT_EQ(ours.bytes.size(), reference.size());
        // Same bytes from SOS on; before it the same segments in another order.
        const auto sos = [](const Bytes& b) {
            // Finds the first FF DA behind SOI, or returns the size if there is none, which makes
            // the range empty instead of invalid.
            for (std::size_t i = 2; i + 1 < b.size(); ++i) {
                if (b[i] == 0xFF && b[i + 1] == 0xDA) return i;
            }
            return b.size();
        };
        ASSERT_EQ(sos(ours.bytes), sos(reference));
        EXPECT_TRUE(std::equal(ours.bytes.begin() + static_cast<std::ptrdiff_t>(sos(ours.bytes)), ours.bytes.end(),
                               reference.begin() + static_cast<std::ptrdiff_t>(sos(reference))));
        auto ours_segments = test::jpeg_header_segments(ours.bytes);
        auto reference_segments = test::jpeg_header_segments(reference);
        const auto by_marker_then_payload = [](const test::JpegSegment& a, const test::JpegSegment& b) {
            // The marker alone is not enough, as DQT and DHT occur more than once. Their payloads
            // begin with the table id, so sorting by payload next pairs each table with its
            // counterpart.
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
}

// At quality 100 the remaining error comes from rounding and, for colour, the conversion to YCbCr
// and back. That is why gray images are held to 1, smooth colour to 4 and noise to 8.
TEST(JpegEncoder, DecodesToTheSourceColours) {
    test::ScratchDir dir;
    // A flat colour hidden under alpha 0, tried as black and as white. The expected value comes
    // from to_rgb8, so the encoder has to treat hidden colour the way that function does.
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
    // JPEG has no alpha, so gray with alpha counts as one component and RGBA as three.
    const auto components_of = [](const DecodedImage& image) {
        return image.layout == ChannelLayout::Gray || image.layout == ChannelLayout::GrayAlpha ? 1 : 3;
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
        EXPECT_EQ(decoded->components, components_of(c.image));
        const Bytes expected = to_rgb8(c.image);
        // Fatal, since the loop below uses one index for both buffers.
        ASSERT_EQ(decoded->pixels.size(), expected.size());
        // Only the largest error is kept, so a bad image gives one failure rather than one per
        // sample.
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(int{decoded->pixels[i]} - int{expected[i]}));
        }
        EXPECT_LE(worst, c.bound);
    }
}

// A source's chroma layout costs colour detail it never had: a 4:2:0 image
// comes out smaller than at 4:4:4, and both decoders see the same picture.
TEST(JpegEncoder, SubsampledChromaIsSmallerAndDecodesAlike) {
    test::ScratchDir dir;
    // Both sides are multiples of 16, so no 4:2:0 block is padded and the size difference comes
    // from the chroma layout.
    const DecodedImage image = test::gradient_image(64, 48, ChannelLayout::Rgb);
    const Encoded full = encode_to_file(dir, image, 90);
    const Encoded half = encode_to_file(dir, with_chroma(image, {2, 2}), 90);
    ASSERT_TRUE(full.status.ok() && half.status.ok());
    EXPECT_LT(half.bytes.size(), full.bytes.size());
    const auto by_libjpeg = test::libjpeg_decode(half.bytes);
    const auto by_stb = test::stb_decode(half.bytes);
    ASSERT_TRUE(by_libjpeg.has_value() && by_stb.has_value());
    ASSERT_EQ(by_libjpeg->pixels.size(), image.pixels.size());
    ASSERT_EQ(by_stb->pixels.size(), image.pixels.size());
    // One maximum over both decoders. The bound of 12 is looser than at quality 100, because
    // quality 90 and averaged chroma add loss and each decoder enlarges the colour planes in its
    // own way.
    int worst = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int{by_libjpeg->pixels[i]} - int{image.pixels[i]}));
        worst = std::max(worst, std::abs(int{by_stb->pixels[i]} - int{image.pixels[i]}));
    }
    EXPECT_LE(worst, 12);
}

// Tries one past the limit on each side and a zero width. The message has to name both sides,
// whichever one is wrong.
TEST(JpegEncoder, RejectsSizesOutsideTheJpegRangeWithoutWriting) {
    test::ScratchDir dir;
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
    };
    for (const Case& c : {Case{65536, 1}, Case{1, 65536}, Case{0, 5}}) {
        DecodedImage image;
        image.width = c.width;
        image.height = c.height;
        image.layout = ChannelLayout::Rgb;
        // The buffer fits the stated size, so the dimensions are the only thing the encoder can
        // object to.
        image.pixels.resize(image.bytes_per_row() * c.height);
        const Encoded out = encode_to_file(dir, image, 90);
        ASSERT_FALSE(out.status.ok());
        EXPECT_EQ(out.status.error(), "JPEG encode失敗: Invalid image size (" + std::to_string(c.width) + " x " +
                                          std::to_string(c.height) +
                                          ") to encode as JPEG: width and height must be >= 1 and <= 65535");
        // The file was already created at this point; empty means the refusal came before the
        // first byte.
        EXPECT_TRUE(out.bytes.empty());
    }
}

TEST(JpegEncoder, LibjpegsOwnDimensionCapFailsWithoutWriting) {
    // libjpeg-turbo refuses sides above 65500 even though JPEG allows 65535.
    test::ScratchDir dir;
    // 65501 lies between the two limits. It passes the encoder's own range check and fails inside
    // libjpeg, whose text must then arrive behind the same prefix.
    const Encoded out = encode_to_file(dir, test::gradient_image(65501, 1, ChannelLayout::Rgb), 90);
    ASSERT_FALSE(out.status.ok());
    EXPECT_EQ(out.status.error(), "JPEG encode失敗: Maximum supported image dimension is 65500 pixels");
    EXPECT_TRUE(out.bytes.empty());
}

#ifndef _WIN32  // /dev/full, the device whose writes always fail, is Linux's
// A write to /dev/full fails with ENOSPC, and the status must give the system's reason, so the
// expected text is built from that error number.
TEST(JpegEncoder, WriteFailureCarriesTheSystemText) {
    auto full = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(full.ok()) << full.error();
    // The file is not closed first, so encode_jpeg itself has to push its output to the device and
    // notice the failure, even for an image this small.
    const Status status = encode_jpeg(test::gradient_image(16, 16, ChannelLayout::Rgb), 90, full.value());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "JPEG encode失敗: " + platform::os_error_text(ENOSPC));
}
#endif

}  // namespace
}  // namespace pixlane
