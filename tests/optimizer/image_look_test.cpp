// Re-encoded files look like their originals: an EXIF orientation is turned
// into upright pixels, an RGB ICC profile travels into the output. Real files
// through optimize_file, read back with the system decoders.
#include <gtest/gtest.h>

#include <webp/decode.h>

#include <array>
#include <cstring>
#include <string>

#include "optimizer/pipeline.h"
#include "support/image_metadata.h"
#include "support/png_testing.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;
using test::decode_rgba8;
using test::Rgba8;
using test::ScratchDir;

constexpr std::uint32_t kBlock = 16;  // one 4:2:0 MCU: flat blocks survive JPEG
// The grid is wider than it is high on purpose: 48 x 32 pixels stored become 32 x 48 once
// orientations 5 to 8 swap the sides, so a missed swap shows in the size alone.
constexpr std::uint32_t kColumns = 3;
constexpr std::uint32_t kRows = 2;

// Six colours far apart, one per block of the 3 x 2 grid, row-major.
constexpr std::array<std::array<std::uint8_t, 3>, 6> kColours = {{
    {220, 30, 30},
    {30, 200, 40},
    {40, 50, 210},
    {230, 220, 40},
    {200, 40, 200},
    {40, 200, 210},
}};
// One gray level per block, in the same order as kColours. Neighbouring levels are at least 40
// apart, so a misplaced block cannot pass within the JPEG tolerance of 12.
constexpr std::array<std::uint8_t, 6> kGrays = {20, 60, 100, 140, 180, 230};

// Paints every pixel with the colour or gray level of its block. Alpha, where the layout has it,
// is fully opaque, so a decoder's RGBA output shows the same colours.
DecodedImage block_grid(ChannelLayout layout, std::uint8_t depth) {
    DecodedImage image;
    image.width = kColumns * kBlock;
    image.height = kRows * kBlock;
    image.layout = layout;
    image.bit_depth = depth;
    // The buffer is sized only after width, height, layout and depth are set, because the row size
    // is worked out from the image's own fields.
    image.pixels.resize(image.bytes_per_row() * image.height);
    const unsigned channels = channel_count(layout);
    const bool gray = layout == ChannelLayout::Gray || layout == ChannelLayout::GrayAlpha;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Integer division finds the block. Pixel (35, 20) lies in column 35 / 16 = 2 and row
            // 20 / 16 = 1, so its index is 1 * 3 + 2 = 5, the last colour.
            const std::size_t block = (y / kBlock) * kColumns + x / kBlock;
            for (unsigned c = 0; c < channels; ++c) {
                // Alpha is the last channel of the two layouts that have it. It has to be told
                // apart first, since channel 3 of Rgba would index past the three entries of a
                // kColours row.
                const bool alpha =
                    c == channels - 1 && (layout == ChannelLayout::GrayAlpha || layout == ChannelLayout::Rgba);
                const unsigned v = alpha ? 255u : gray ? kGrays[block] : kColours[block][c];
                // This counts samples, not bytes; the 16-bit branch doubles it to get the byte
                // offset.
                const std::size_t s = (std::size_t{y} * image.width + x) * channels + c;
                if (depth == 16) {
                    // Multiplying by 257 repeats the byte in both halves: 220 (0xDC) becomes 56540
                    // (0xDCDC). Reducing that to 8 bits gives exactly 220 again, whether by
                    // scaling or by taking the high byte. The memcpy stores it in host byte order
                    // without needing alignment.
                    const auto wide = static_cast<std::uint16_t>(v * 257u);
                    std::memcpy(&image.pixels[s * 2], &wide, 2);
                } else {
                    image.pixels[s] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
    return image;
}

// The colour a viewer shows at block (bx, by) of the displayed grid: the
// stored block that orientation `o` moves there (see ApplyOrientation).
std::size_t stored_block(std::uint8_t o, std::uint32_t bx, std::uint32_t by) {
    // These are the sides of the stored grid. For orientations 5 to 8 the displayed grid is 2 wide
    // and 3 high, so bx then selects a stored row and by a stored column.
    const std::uint32_t w = kColumns, h = kRows;
    switch (o) {
        case 2: return by * w + (w - 1 - bx);
        case 3: return (h - 1 - by) * w + (w - 1 - bx);
        case 4: return (h - 1 - by) * w + bx;
        case 5: return bx * w + by;
        // A quarter turn clockwise: the displayed top left block (0, 0) is (2 - 1 - 0) * 3 + 0 =
        // 3, the stored bottom left one.
        case 6: return (h - 1 - bx) * w + by;
        case 7: return (h - 1 - bx) * w + (w - 1 - by);
        // A quarter turn the other way: the displayed top left block is 0 * 3 + (3 - 1 - 0) = 2,
        // the stored top right one.
        case 8: return bx * w + (w - 1 - by);
        // Orientation 1, like a value outside 1 to 8, leaves the blocks where they are.
        default: return by * w + bx;
    }
}

// EXIF with a filler behind the TIFF block, so every input is larger than
// what the pipeline writes and the output always replaces it.
Bytes padded_exif(std::uint8_t orientation, bool big_endian) {
    Bytes exif = test::exif_tiff(orientation, big_endian);
    // The zeros go at the end because TIFF offsets count from the start of the block, so nothing
    // inside it has to move.
    exif.resize(exif.size() + 8192, 0);
    return exif;
}

// An input file of `format` holding `image`, with the EXIF block and the
// profile (either may be empty).
Bytes input_file(ImageFormat format, const DecodedImage& image, const Bytes& exif, const Bytes& profile) {
    switch (format) {
        case ImageFormat::Jpeg: {
            // Encoded at quality 100, so that the input adds little loss of its own before the
            // pipeline encodes it again.
            Bytes jpeg = test::jpeg_bytes(image, 100);
            if (!profile.empty()) jpeg = test::with_jpeg_icc(jpeg, profile);
            // JPEG keeps EXIF in an APP1 segment, marker 0xE1, so the bare TIFF block is first
            // turned into that segment's payload. PNG and WebP below take the block as it is.
            if (!exif.empty()) jpeg = test::with_jpeg_segment(jpeg, 0xE1, test::exif_app1(exif));
            return jpeg;
        }
        case ImageFormat::Png: return test::with_png_metadata(test::png_bytes(image), exif, profile);
        case ImageFormat::Webp: return test::with_webp_metadata(test::webp_lossless_bytes(image), exif, profile);
        // A GIF request falls through to the empty result; no test here makes one.
        case ImageFormat::Gif: break;
    }
    return {};
}

// The dot is part of the result, since callers append it straight to a file stem. The same text
// also labels the traces.
const char* extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return ".jpg";
        case ImageFormat::Png: return ".png";
        case ImageFormat::Webp: return ".webp";
        case ImageFormat::Gif: return ".gif";
    }
    return "";
}

// Only quality and output format are chosen here; every other setting keeps its BatchSettings
// default, and the tests rely on what those defaults do with metadata.
BatchSettings settings_for(OutputFormat output) {
    BatchSettings s;
    s.quality = Quality::high();
    s.output_format = output;
    return s;
}

// Runs the pipeline on the file and returns the output's bytes.
Bytes optimized(const std::filesystem::path& input, OutputFormat output) {
    const FileOutcome o = optimize_file(input, settings_for(output));
    // EXPECT is used rather than ASSERT because GoogleTest's fatal assertions return without a
    // value and so do not compile in a function that returns one. A failed run therefore continues
    // to the read below.
    EXPECT_TRUE(o.result.success) << o.result.error.value_or("");
    // A skipped run would leave nothing re-encoded to inspect. The filler from padded_exif is
    // there to keep this check from failing.
    EXPECT_FALSE(o.result.skipped_no_benefit) << input;
    // The path is taken from the result and not from the input, since a conversion changes the
    // file's format and need not keep its name.
    return test::read_bytes(o.result.output_path);
}

// The defaults let the main loop give only format and orientation; the extra cases add a layout
// and a depth.
struct OrientationCase {
    ImageFormat format;
    std::uint8_t orientation;
    ChannelLayout layout = ChannelLayout::Rgb;
    std::uint8_t depth = 8;
};

std::string case_name(const OrientationCase& c) {
    return std::string(extension(c.format)) + " orientation " + std::to_string(c.orientation) + " channels " +
           std::to_string(channel_count(c.layout)) + " depth " + std::to_string(c.depth);
}

// Stores the grid with an orientation tag, runs the pipeline, and compares the centre of every
// displayed block with the stored block that belongs there. There are 24 cases of 8-bit RGB, one
// per format and orientation, and four more with other layouts or depths.
TEST(ImageLook, EveryOrientationComesOutUpright) {
    std::vector<OrientationCase> cases;
    for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Webp}) {
        for (std::uint8_t o = 1; o <= 8; ++o) cases.push_back({format, o});
    }
    // The extra cases all use orientations that swap the sides, so one, two and four channels and
    // 16-bit samples go through the moves where a wrong pixel stride would scramble the blocks.
    cases.push_back({ImageFormat::Png, 6, ChannelLayout::Rgba, 16});
    cases.push_back({ImageFormat::Png, 7, ChannelLayout::Gray, 16});
    cases.push_back({ImageFormat::Png, 8, ChannelLayout::GrayAlpha, 8});
    cases.push_back({ImageFormat::Jpeg, 5, ChannelLayout::Gray, 8});

    ScratchDir dir;
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(case_name(c));
        const DecodedImage image = block_grid(c.layout, c.depth);
        // All cases share one directory, so orientation, channel count and depth go into the name
        // to keep the inputs apart.
        const auto path = dir / ("in-" + std::to_string(c.orientation) + "-" + std::to_string(channel_count(c.layout)) +
                                 "-" + std::to_string(c.depth) + extension(c.format));
        // Both byte orders across the table.
        test::write_bytes(path, input_file(c.format, image, padded_exif(c.orientation, c.orientation % 2 == 0), {}));
        const Rgba8 out = decode_rgba8(optimized(path, OutputFormat::Original));

        // Orientations 5 to 8 exchange rows and columns; 1 to 4 only mirror or turn by 180 degrees
        // and keep the size.
        const bool swapped = c.orientation >= 5;
        const std::uint32_t columns = swapped ? kRows : kColumns;
        const std::uint32_t rows = swapped ? kColumns : kRows;
        // The size checks are fatal because the offsets below are computed for this size and could
        // run past the pixels of a smaller image.
        ASSERT_EQ(out.width, columns * kBlock);
        ASSERT_EQ(out.height, rows * kBlock);
        // PNG and WebP must give back the exact values, while a JPEG is encoded twice, once as the
        // input and once by the pipeline.
        const int tolerance = c.format == ImageFormat::Jpeg ? 12 : 0;
        const bool gray = c.layout == ChannelLayout::Gray || c.layout == ChannelLayout::GrayAlpha;
        for (std::uint32_t by = 0; by < rows; ++by) {
            for (std::uint32_t bx = 0; bx < columns; ++bx) {
                const std::size_t block = stored_block(c.orientation, bx, by);
                // The centre is the pixel furthest from the block's edges, where JPEG would blend
                // neighbours. For block (1, 2) of a 32-wide output it is x = 24, y = 40, so the
                // offset is (40 * 32 + 24) * 4 = 5216.
                const std::size_t centre =
                    (std::size_t{by * kBlock + kBlock / 2} * out.width + bx * kBlock + kBlock / 2) * 4;
                for (unsigned ch = 0; ch < 3; ++ch) {
                    // A gray image decodes to three equal channels, so its single level is
                    // expected in each. Alpha is not compared.
                    const int expected = gray ? kGrays[block] : kColours[block][ch];
                    EXPECT_NEAR(out.pixels[centre + ch], expected, tolerance)
                        << "block " << bx << "," << by << " channel " << ch;
                }
            }
        }
    }
}

ImageFormat target_of(ImageFormat input, OutputFormat output) { return target_format(input, output); }

// Picks the profile reader that fits the format. An empty optional means no profile, which the
// tests also use as an expected value; GIF always gives it.
std::optional<Bytes> carried_profile(const Bytes& file, ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return test::jpeg_icc_profile(file);
        case ImageFormat::Png: return test::png_icc_profile(file);
        case ImageFormat::Webp: return test::webp_icc_profile(file);
        case ImageFormat::Gif: break;
    }
    return std::nullopt;
}

struct IccCase {
    ImageFormat input;
    OutputFormat output;
};

// Sends the same pixels and EXIF through twice, with and without the profile, and demands
// identical decoded pixels: the profile is carried along, not applied. Comparing two outputs
// instead of output and source keeps the check exact even for lossy targets.
TEST(ImageLook, RgbProfileTravelsIntoTheOutputAndLeavesPixelsAlone) {
    const IccCase cases[] = {
        {ImageFormat::Jpeg, OutputFormat::Original}, {ImageFormat::Png, OutputFormat::Original},
        {ImageFormat::Webp, OutputFormat::Original}, {ImageFormat::Png, OutputFormat::Jpeg},
        {ImageFormat::Jpeg, OutputFormat::Webp},     {ImageFormat::Webp, OutputFormat::Png},
    };
    const Bytes profile = test::rgb_icc_profile();
    const DecodedImage image = block_grid(ChannelLayout::Rgb, 8);
    // Orientation 1 keeps the sides as stored, so the output can be held against the source's
    // width and height.
    const Bytes exif = padded_exif(1, false);
    for (const IccCase& c : cases) {
        const ImageFormat target = target_of(c.input, c.output);
        SCOPED_TRACE(std::string(extension(c.input)) + " -> " + extension(target));
        // Two directories let both inputs have the same name without one run's output touching the
        // other's.
        ScratchDir with_dir, without_dir;
        const auto with_path = with_dir / (std::string("a") + extension(c.input));
        const auto without_path = without_dir / (std::string("a") + extension(c.input));
        test::write_bytes(with_path, input_file(c.input, image, exif, profile));
        test::write_bytes(without_path, input_file(c.input, image, exif, {}));
        const Bytes with = optimized(with_path, c.output);
        const Bytes without = optimized(without_path, c.output);

        EXPECT_EQ(carried_profile(with, target), profile);
        // The run without a profile shows that the pipeline does not add one by itself.
        EXPECT_EQ(carried_profile(without, target), std::nullopt);
        const Rgba8 with_pixels = decode_rgba8(with);
        const Rgba8 without_pixels = decode_rgba8(without);
        ASSERT_EQ(with_pixels.width, image.width);
        ASSERT_EQ(with_pixels.height, image.height);
        EXPECT_EQ(with_pixels.pixels, without_pixels.pixels);
    }
}

// The input's EXIF is carried too: APP0, APP1, then APP2, as readers expect.
TEST(ImageLook, JpegProfileSegmentsFollowApp0AndExif) {
    ScratchDir dir;
    const Bytes profile = test::rgb_icc_profile();
    const auto path = dir / "a.jpg";
    test::write_bytes(path,
                      input_file(ImageFormat::Jpeg, block_grid(ChannelLayout::Rgb, 8), padded_exif(1, true), profile));
    const Bytes out = optimized(path, OutputFormat::Original);
    std::vector<std::uint8_t> markers;
    for (const test::JpegSegment& s : test::jpeg_header_segments(out)) markers.push_back(s.marker);
    // In order: SOI, APP0, APP1 with the EXIF, APP2 with the profile, SOF0, two DQT, four DHT and
    // SOS. Comparing the whole list also rules out a second APP2, so the profile must fit in one
    // segment.
    const std::vector<std::uint8_t> expected = {0xD8, 0xE0, 0xE1, 0xE2, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    EXPECT_EQ(markers, expected);
    const auto segments = test::jpeg_header_segments(out);
    // The comparison above does not stop the test, so this guards the index: SOI counts as entry
    // 0, which makes APP2 entry 3.
    ASSERT_GE(segments.size(), 4u);
    const Bytes& app2 = segments[3].payload;
    ASSERT_GE(app2.size(), 14u);
    // The length is passed explicitly because the 12-byte signature ends in a NUL, which would end
    // a plain C string after 11.
    EXPECT_EQ(std::string(app2.begin(), app2.begin() + 12), std::string("ICC_PROFILE\0", 12));
    EXPECT_EQ(app2[12], 1);  // sequence number
    EXPECT_EQ(app2[13], 1);  // of one
}

// RIFF chunk tags in order, after checking the RIFF size.
std::vector<std::string> webp_chunks(const Bytes& webp) {
    std::vector<std::string> tags;
    // Anything shorter than the 12-byte RIFF header gives an empty list, which then fails the
    // caller's comparison.
    if (webp.size() < 12) return tags;
    // The size is little-endian and leaves out the first 8 bytes, hence the + 8 below. The top
    // byte is widened to unsigned first, as shifting an int of 128 or more by 24 would overflow.
    const std::uint32_t riff = webp[4] | (webp[5] << 8) | (webp[6] << 16) | (std::uint32_t{webp[7]} << 24);
    EXPECT_EQ(std::size_t{riff} + 8, webp.size());
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        const std::uint32_t n =
            webp[at + 4] | (webp[at + 5] << 8) | (webp[at + 6] << 16) | (std::uint32_t{webp[at + 7]} << 24);
        tags.emplace_back(webp.begin() + static_cast<std::ptrdiff_t>(at),
                          webp.begin() + static_cast<std::ptrdiff_t>(at + 4));
        // Chunks start at even offsets, and the pad byte is not part of the stored size: a payload
        // of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + n + (n & 1u);
    }
    return tags;
}

// A simple WebP file holds nothing but its image chunk, so a profile or EXIF requires the VP8X
// form, whose flags and canvas size must agree with the chunks that follow.
TEST(ImageLook, WebpWithProfileUsesTheExtendedHeader) {
    ScratchDir dir;
    const auto path = dir / "a.png";
    const DecodedImage image = block_grid(ChannelLayout::Rgb, 8);
    test::write_bytes(path, input_file(ImageFormat::Png, image, padded_exif(1, false), test::rgb_icc_profile()));
    const Bytes out = optimized(path, OutputFormat::Webp);
    // The input's EXIF is carried too, after the image data.
    EXPECT_EQ(webp_chunks(out), (std::vector<std::string>{"VP8X", "ICCP", "VP8L", "EXIF"}));
    // The bytes read below reach index 29: 12 of RIFF header, 8 of chunk header and 10 of VP8X
    // payload.
    ASSERT_GE(out.size(), 30u);
    EXPECT_EQ(out[20], 0x28);  // ICC and EXIF flags; the image is opaque
    // VP8X stores each side minus one in 24 bits, little-endian: 48 wide is written as 47, and 32
    // high as 31.
    EXPECT_EQ(out[24] | (out[25] << 8) | (out[26] << 16), static_cast<int>(image.width - 1));
    EXPECT_EQ(out[27] | (out[28] << 8) | (out[29] << 16), static_cast<int>(image.height - 1));
    WebPBitstreamFeatures features;
    // libwebp parses the file as well, so the hand-read header bytes are not the only evidence.
    ASSERT_EQ(WebPGetFeatures(out.data(), out.size(), &features), VP8_STATUS_OK);
    EXPECT_FALSE(features.has_alpha);
}

// In a conversion the profile moves from JPEG's APP2 to PNG's iCCP chunk. PNG requires iCCP ahead
// of PLTE and IDAT, and the place right after IHDR satisfies both.
TEST(ImageLook, PngProfileChunkPrecedesTheImageData) {
    ScratchDir dir;
    const auto path = dir / "a.jpg";
    test::write_bytes(path,
                      input_file(ImageFormat::Jpeg, block_grid(ChannelLayout::Rgb, 8), {}, test::rgb_icc_profile()));
    const Bytes out = optimized(path, OutputFormat::Png);
    const std::vector<std::string> names = test::chunk_names(out);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "IHDR");
    EXPECT_EQ(names[1], "iCCP");
}

// A gray profile fits gray samples only. PNG and JPEG outputs of a gray
// image carry it and stay gray; WebP outputs hold colour samples, so they
// leave it out.
TEST(ImageLook, GrayProfileTravelsOnlyIntoGrayOutput) {
    const IccCase cases[] = {
        {ImageFormat::Png, OutputFormat::Original},  {ImageFormat::Jpeg, OutputFormat::Png},
        {ImageFormat::Jpeg, OutputFormat::Original}, {ImageFormat::Jpeg, OutputFormat::Webp},
        {ImageFormat::Png, OutputFormat::Webp},
    };
    const Bytes gray = test::gray_icc_profile();
    const DecodedImage image = block_grid(ChannelLayout::Gray, 8);
    for (const IccCase& c : cases) {
        const ImageFormat target = target_of(c.input, c.output);
        SCOPED_TRACE(std::string(extension(c.input)) + " -> " + extension(target));
        ScratchDir dir;
        const auto path = dir / (std::string("g") + extension(c.input));
        const Bytes input = input_file(c.input, image, padded_exif(1, false), gray);
        ASSERT_EQ(carried_profile(input, c.input), gray);  // the input does carry it
        test::write_bytes(path, input);
        const Bytes out = optimized(path, c.output);
        const Rgba8 pixels = decode_rgba8(out);
        ASSERT_EQ(pixels.width, image.width);
        if (target == ImageFormat::Png) {
            EXPECT_EQ(carried_profile(out, target), gray);
            // Types 0 and 4 are PNG's gray and gray with alpha. Palette and RGB types hold colour,
            // which a gray profile does not describe.
            const int colour_type = test::decode_with_libpng(out).color_type;
            EXPECT_TRUE(colour_type == 0 || colour_type == 4) << colour_type;
            // The reference is the decoded input and not the grid itself: a JPEG input already
            // carries its own loss, and the PNG must add none to it.
            EXPECT_EQ(pixels.pixels, decode_rgba8(input).pixels);
        } else if (target == ImageFormat::Jpeg) {
            EXPECT_EQ(carried_profile(out, target), gray);
            const auto decoded = test::libjpeg_decode(out);
            ASSERT_TRUE(decoded.has_value());
            // A single component means the JPEG is still gray and was not widened to YCbCr.
            EXPECT_EQ(decoded->components, 1);
        } else {
            EXPECT_EQ(carried_profile(out, target), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace pixlane
