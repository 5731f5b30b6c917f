// JPEG in, JPEG out, through the real executable: re-encodes keep the
// source's chroma layout and gray stays gray; files the quality estimate
// leaves alone and every file at Very High are rewritten losslessly from
// their own coefficients, replaced only when smaller. What was written is
// read back with libjpeg and with stb_image.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/buffers.h"
#include "support/image_metadata.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;
using test::JpegSourceForm;
using test::ScratchDir;

test::ProcessResult pixlane(std::vector<std::string> args) {
    args.insert(args.begin(), PIXLANE_EXE);
    return test::run_process(args);
}

// Detail in both luma and chroma, so every table has work to do.
DecodedImage photo(ChannelLayout layout) {
    DecodedImage image = test::gradient_image(80, 56, layout);
    const DecodedImage noise = test::noise_image(80, 56, layout, 8, 11);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>((image.pixels[i] * 3 + noise.pixels[i]) / 4);
    }
    return image;
}

JpegSourceForm form(int across, int down) {
    JpegSourceForm f;
    f.luma_across = across;
    f.luma_down = down;
    return f;
}

JpegSourceForm progressive() {
    JpegSourceForm f;
    f.progressive = true;
    return f;
}

JpegSourceForm arithmetic() {
    JpegSourceForm f;
    f.arithmetic = true;
    return f;
}

JpegSourceForm with_restarts() {
    JpegSourceForm f;
    f.restart_rows = 1;
    return f;
}

// Inverted CMYK as Adobe applications store it, in a pattern with edges.
Bytes cmyk_source(test::CmykStorage storage) {
    Bytes samples(std::size_t{40} * 24 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 160 * 11));
    return test::cmyk_jpeg_bytes(40, 24, samples, storage);
}

struct Frame {
    std::uint8_t sof = 0;  // C0 baseline, C1 extended, C2 progressive, C9 arithmetic
    // (identifier, H << 4 | V) per component
    std::vector<std::pair<std::uint8_t, std::uint8_t>> components;
};

Frame frame_of(const Bytes& jpeg) {
    for (const auto& segment : test::jpeg_header_segments(jpeg)) {
        if (segment.marker < 0xC0 || segment.marker > 0xCF || segment.marker == 0xC4 || segment.marker == 0xC8 ||
            segment.marker == 0xCC || segment.payload.size() < 6) {
            continue;
        }
        Frame frame{segment.marker, {}};
        for (std::size_t c = 0; c < segment.payload[5] && 6 + 3 * c + 2 < segment.payload.size(); ++c) {
            frame.components.emplace_back(segment.payload[6 + 3 * c], segment.payload[7 + 3 * c]);
        }
        return frame;
    }
    return {};
}

std::vector<std::uint8_t> sampling_of(const Bytes& jpeg) {
    std::vector<std::uint8_t> out;
    for (const auto& c : frame_of(jpeg).components) out.push_back(c.second);
    return out;
}

// The four DHT tables of T.81 Annex K.3, as their code counts start.
bool uses_only_standard_tables(const Bytes& jpeg) {
    bool any = false;
    for (const auto& segment : test::jpeg_header_segments(jpeg)) {
        if (segment.marker != 0xC4) continue;
        any = true;
        static const Bytes kStandardStarts[] = {{0, 1, 5, 1, 1}, {0, 2, 1, 3, 3}, {0, 3, 1, 1, 1}, {0, 2, 1, 2, 4}};
        const Bytes start(segment.payload.begin() + 1, segment.payload.begin() + 6);
        if (std::find(std::begin(kStandardStarts), std::end(kStandardStarts), start) == std::end(kStandardStarts)) {
            return false;
        }
    }
    return any;
}

struct LosslessCase {
    const char* name;
    Bytes source;
    bool must_shrink;  // standard tables: always room to gain
};

std::vector<LosslessCase> lossless_cases(int quality) {
    const DecodedImage rgb = photo(ChannelLayout::Rgb);
    std::vector<LosslessCase> cases = {
        {"4:2:0", test::jpeg_source_bytes(rgb, quality, form(2, 2)), true},
        {"4:2:2", test::jpeg_source_bytes(rgb, quality, form(2, 1)), true},
        {"4:4:0", test::jpeg_source_bytes(rgb, quality, form(1, 2)), true},
        {"4:4:4", test::jpeg_source_bytes(rgb, quality, form(1, 1)), true},
        {"4:1:1", test::jpeg_source_bytes(rgb, quality, form(4, 1)), true},
        {"gray", test::jpeg_source_bytes(photo(ChannelLayout::Gray), quality, form(1, 1)), true},
        {"progressive", test::jpeg_source_bytes(rgb, quality, progressive()), false},
        {"restart markers", test::jpeg_source_bytes(rgb, quality, with_restarts()), true},
        // Arithmetic coding is usually tighter than any Huffman table.
        {"arithmetic", test::jpeg_source_bytes(rgb, quality, arithmetic()), false},
        {"with EXIF",
         test::with_jpeg_segment(test::jpeg_source_bytes(rgb, quality, form(2, 2)), 0xE1,
                                 test::exif_app1(test::exif_tiff(6, false))),
         true},
    };
    return cases;
}

void expect_same_picture(const Bytes& original, const Bytes& written) {
    const auto before = test::libjpeg_decode(original);
    const auto after = test::libjpeg_decode(written);
    ASSERT_TRUE(before.has_value() && after.has_value());
    EXPECT_EQ(after->components, before->components);
    EXPECT_TRUE(after->pixels == before->pixels) << "libjpeg sees other pixels";
    // stb_image reads no arithmetic coding and no CMYK; what it reads of
    // both files must agree too.
    const auto stb_before = test::stb_decode(original);
    const auto stb_after = test::stb_decode(written);
    if (frame_of(written).components.size() != 4) {
        ASSERT_TRUE(stb_after.has_value());
    }
    if (stb_before && stb_after) {
        EXPECT_TRUE(stb_after->pixels == stb_before->pixels) << "stb_image sees other pixels";
    }
}

// Saved at 80, so High (90) leaves the coefficients alone; Very High never
// re-encodes. Either way the file comes out with the same pixels, the same
// layout and its segments, smaller whenever its tables left room.
TEST(JpegRoads, UnreencodedJpegsAreRewrittenLosslessly) {
    struct Road {
        const char* quality;
        bool with_cmyk;  // the CMYK sources are saved at 100: High re-encodes them
    };
    for (const Road road : {Road{"high", false}, Road{"very-high", true}}) {
        std::vector<LosslessCase> cases = lossless_cases(80);
        if (road.with_cmyk) {
            cases.push_back({"CMYK", cmyk_source(test::CmykStorage::AdobeCmyk), true});
            cases.push_back({"YCCK", cmyk_source(test::CmykStorage::AdobeYcck), true});
        }
        for (const LosslessCase& c : cases) {
            SCOPED_TRACE(std::string(road.quality) + ", " + c.name);
            ASSERT_FALSE(c.source.empty());
            ScratchDir dir;
            const auto path = dir.write("a.jpg", test::text_of(c.source));
            const auto run = pixlane({"-q", road.quality, "--threads", "1", "--metadata", "keep-all", path.string()});
            ASSERT_EQ(run.status, 0) << run.err;
            const Bytes written = test::read_bytes(path);
            ASSERT_LE(written.size(), c.source.size());
            if (c.must_shrink) {
                EXPECT_LT(written.size(), c.source.size());
            }
            if (written == c.source) {
                EXPECT_NE(run.err.find("元保持1"), std::string::npos) << run.err;
                continue;
            }
            expect_same_picture(c.source, written);
            const Frame before = frame_of(c.source);
            const Frame after = frame_of(written);
            EXPECT_EQ(after.components, before.components);  // identifiers and sampling factors
            EXPECT_TRUE(after.sof == 0xC0 || after.sof == 0xC1 || (before.sof == 0xC2 && after.sof == 0xC2))
                << std::hex << int{after.sof};
            EXPECT_FALSE(uses_only_standard_tables(written));
            // The segments before the frame, EXIF included, are the source's.
            std::vector<test::JpegSegment> app_before;
            std::vector<test::JpegSegment> app_after;
            for (const auto& s : test::jpeg_header_segments(c.source))
                if (s.marker >= 0xE0) app_before.push_back(s);
            for (const auto& s : test::jpeg_header_segments(written))
                if (s.marker >= 0xE0) app_after.push_back(s);
            ASSERT_EQ(app_after.size(), app_before.size());
            for (std::size_t i = 0; i < app_before.size(); ++i) {
                EXPECT_EQ(app_after[i].marker, app_before[i].marker);
                EXPECT_EQ(app_after[i].payload, app_before[i].payload);
            }
        }
    }
}

// A file whose tables are already made for it has nothing to lose: it is
// kept byte for byte, on both roads.
TEST(JpegRoads, AnAlreadyOptimalJpegIsKeptUnchanged) {
    JpegSourceForm optimal;
    optimal.optimized = true;
    const Bytes source = test::jpeg_source_bytes(photo(ChannelLayout::Rgb), 80, optimal);
    for (const char* quality : {"high", "very-high"}) {
        SCOPED_TRACE(quality);
        ScratchDir dir;
        const auto path = dir.write("a.jpg", test::text_of(source));
        const auto run = pixlane({"-q", quality, "--threads", "1", path.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("元保持1"), std::string::npos) << run.err;
        EXPECT_EQ(test::read_bytes(path), source);
    }
}

// Saved at 98, so High re-encodes at 90: the output keeps the source's
// chroma layout (the nearest common one that loses none of its chroma
// resolution), gray stays one component, CMYK becomes 4:4:4 colour; always
// one baseline scan with tables made for the image.
TEST(JpegRoads, ReencodesKeepTheSourcesChromaLayout) {
    const DecodedImage rgb = photo(ChannelLayout::Rgb);
    JpegSourceForm progressive_420 = progressive();
    JpegSourceForm arithmetic_422 = arithmetic();
    arithmetic_422.luma_down = 1;
    struct Case {
        const char* name;
        Bytes source;
        std::vector<std::uint8_t> sampling;  // expected H << 4 | V per component
    };
    const Case cases[] = {
        {"4:2:0", test::jpeg_source_bytes(rgb, 98, form(2, 2)), {0x22, 0x11, 0x11}},
        {"4:2:2", test::jpeg_source_bytes(rgb, 98, form(2, 1)), {0x21, 0x11, 0x11}},
        {"4:4:0", test::jpeg_source_bytes(rgb, 98, form(1, 2)), {0x12, 0x11, 0x11}},
        {"4:4:4", test::jpeg_source_bytes(rgb, 98, form(1, 1)), {0x11, 0x11, 0x11}},
        {"4:1:1 keeps half", test::jpeg_source_bytes(rgb, 98, form(4, 1)), {0x21, 0x11, 0x11}},
        {"gray", test::jpeg_source_bytes(photo(ChannelLayout::Gray), 98, form(1, 1)), {0x11}},
        {"CMYK", cmyk_source(test::CmykStorage::AdobeCmyk), {0x11, 0x11, 0x11}},
        {"YCCK", cmyk_source(test::CmykStorage::AdobeYcck), {0x11, 0x11, 0x11}},
        {"progressive 4:2:0", test::jpeg_source_bytes(rgb, 98, progressive_420), {0x22, 0x11, 0x11}},
        {"arithmetic 4:2:2", test::jpeg_source_bytes(rgb, 98, arithmetic_422), {0x21, 0x11, 0x11}},
        // Turned a quarter by its EXIF orientation, 4:2:2 becomes 4:4:0.
        {"4:2:2 turned",
         test::with_jpeg_segment(test::jpeg_source_bytes(rgb, 98, form(2, 1)), 0xE1,
                                 test::exif_app1(test::exif_tiff(6, false))),
         {0x12, 0x11, 0x11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.source.empty());
        ScratchDir dir;
        const auto path = dir.write("a.jpg", test::text_of(c.source));
        const auto run = pixlane({"-q", "high", "--threads", "1", path.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes written = test::read_bytes(path);
        ASSERT_NE(written, c.source) << run.err;
        EXPECT_EQ(frame_of(written).sof, 0xC0);
        EXPECT_EQ(sampling_of(written), c.sampling);
        EXPECT_FALSE(uses_only_standard_tables(written));
        const auto by_libjpeg = test::libjpeg_decode(written);
        const auto by_stb = test::stb_decode(written);
        ASSERT_TRUE(by_libjpeg.has_value() && by_stb.has_value());
        EXPECT_EQ(by_stb->components, static_cast<int>(c.sampling.size()));
        ASSERT_EQ(by_stb->pixels.size(), by_libjpeg->pixels.size());
        // Two decoders of one file differ by their upsampling and rounding only.
        int worst = 0;
        for (std::size_t i = 0; i < by_stb->pixels.size(); ++i) {
            worst = std::max(worst, std::abs(int{by_stb->pixels[i]} - int{by_libjpeg->pixels[i]}));
        }
        EXPECT_LE(worst, 24);
    }
}

// Other sources carry no chroma layout: their colour edges stay sharp at
// 4:4:4, and a gray PNG comes out as a one-component JPEG.
TEST(JpegRoads, ConversionsToJpegAreFullChromaOrGray) {
    struct Case {
        const char* name;
        ChannelLayout layout;
        std::vector<std::uint8_t> sampling;
    };
    for (const Case& c :
         {Case{"rgb", ChannelLayout::Rgb, {0x11, 0x11, 0x11}}, Case{"gray", ChannelLayout::Gray, {0x11}},
          Case{"rgba", ChannelLayout::Rgba, {0x11, 0x11, 0x11}}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const DecodedImage image = test::gradient_image(40, 24, c.layout);
        const auto path = dir.write("a.png", test::text_of(test::png_bytes(image)));
        const auto run = pixlane({"-q", "high", "--format", "jpg", "--threads", "1", path.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes written = test::read_bytes(dir / "a.jpg");
        EXPECT_EQ(sampling_of(written), c.sampling);
        const auto by_libjpeg = test::libjpeg_decode(written);
        ASSERT_TRUE(by_libjpeg.has_value());
        const Bytes rgb = to_rgb8(image);
        ASSERT_EQ(by_libjpeg->pixels.size(), rgb.size());
        int worst = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(by_libjpeg->pixels[i] - rgb[i]));
        EXPECT_LE(worst, 8);
    }
}

}  // namespace
}  // namespace pixlane
