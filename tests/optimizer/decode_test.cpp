// Decoders: each format and layout written with its system library and read
// back, content sniffing, animation flags, the allocation limit, and damaged
// files failing with the pipeline's texts and their reasons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "optimizer/decode/image_decoder.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "support/png_testing.h"
#include "support/scoped_env.h"
#include "support/test_images.h"
#include "util/text.h"

namespace pixlane {
namespace {

using test::Bytes;

// Builds image files in memory from known samples, writes them to a scratch folder, decodes them
// and compares the result with the samples. Lossless formats must match exactly, while JPEG gets a
// tolerance and a comparison with libjpeg itself. Further tests damage the bytes or tighten the
// limits and check the exact error text, with the path when a file is read and without it when the
// bytes come from memory. The last test mutates valid files at random and accepts either an error
// or an image whose buffer fits its size.
std::string layout_name(ChannelLayout layout) {
    constexpr const char* kNames[] = {"gray", "gray_alpha", "rgb", "rgba"};
    return kNames[static_cast<int>(layout)];
}

// Writes `bytes` as `name` and decodes the file, the extension giving the fallback format.
Result<DecodedFile> decode_written(const test::ScratchDir& dir, const std::string& name, const Bytes& bytes,
                                   ImageFormat extension_format, const DecodeLimits& limits = {}) {
    const auto path = dir / name;
    test::write_bytes(path, bytes);
    return decode_image_file(path, extension_format, limits);
}

// The pixels are compared inside EXPECT_TRUE so that a mismatch does not make gtest print both
// buffers.
void expect_same_image(const DecodedImage& actual, const DecodedImage& expected) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.layout, expected.layout);
    EXPECT_EQ(actual.bit_depth, expected.bit_depth);
    EXPECT_TRUE(actual.pixels == expected.pixels);
}

// Largest per-sample difference between an 8-bit decoded image and reference samples.
int max_difference(const Bytes& actual, const Bytes& expected) {
    // 8-bit samples differ by at most 255, so 1000 fails whatever tolerance the caller allows.
    if (actual.size() != expected.size()) return 1000;
    int worst = 0;
    // The samples are promoted to int before the subtraction, so a darker actual value gives a
    // negative number and not a wrapped one.
    for (std::size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
    return worst;
}

TEST(Decode, PngEveryLayoutAndDepthRoundTripsExactly) {
    test::ScratchDir dir;
    for (const ChannelLayout layout :
         {ChannelLayout::Gray, ChannelLayout::GrayAlpha, ChannelLayout::Rgb, ChannelLayout::Rgba}) {
        for (const std::uint8_t depth : {std::uint8_t{8}, std::uint8_t{16}}) {
            for (const bool interlaced : {false, true}) {
                SCOPED_TRACE(layout_name(layout) + " " + std::to_string(depth) + (interlaced ? " interlaced" : ""));
                // 13 × 11 is no multiple of the 8 × 8 tile used by PNG interlacing, so the
                // interlaced passes end in partly filled tiles.
                const DecodedImage source = test::noise_image(13, 11, layout, depth, 7);
                const auto decoded =
                    decode_written(dir, "a.png", test::png_bytes(source, interlaced), ImageFormat::Png);
                ASSERT_TRUE(decoded.ok()) << decoded.error();
                // 16-bit stays 16-bit, native-endian.
                expect_same_image(decoded.value().image, source);
                EXPECT_FALSE(decoded.value().animated);
            }
        }
    }
}

TEST(Decode, PalettePngExpandsToRgbOrRgbaWithTrns) {
    test::ScratchDir dir;
    const std::vector<std::array<std::uint8_t, 4>> opaque = {{255, 0, 0, 255},
                                                             {0, 255, 0, 255},
                                                             {0, 0, 255, 255},
                                                             {9, 8, 7, 255}};
    // Entry 1 becomes fully transparent and entry 2 half transparent; the colours stay as they
    // were.
    auto translucent = opaque;
    translucent[1][3] = 0;
    translucent[2][3] = 128;
    const std::uint32_t width = 7, height = 3;
    std::vector<std::uint8_t> indices(width * height);
    // Each row reads 0 1 2 3 0 1 2, so every palette entry is used in every row.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 5 + i / 7) % 4);

    // At 2 bits a row of seven indices takes 14 bits and ends inside a byte, so the decoder has to
    // skip the padding before the next row.
    for (const int bit_depth : {2, 8}) {
        for (const bool with_trns : {false, true}) {
            SCOPED_TRACE(std::to_string(bit_depth) + (with_trns ? " bits, tRNS" : " bits"));
            const auto& palette = with_trns ? translucent : opaque;
            const auto decoded =
                decode_written(dir, "p.png", test::indexed_png_bytes(width, height, palette, indices, bit_depth),
                               ImageFormat::Png);
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            const DecodedImage& image = decoded.value().image;
            // The tRNS chunk decides the layout: without it the same palette decodes to three
            // channels.
            ASSERT_EQ(image.layout, with_trns ? ChannelLayout::Rgba : ChannelLayout::Rgb);
            ASSERT_EQ(image.bit_depth, 8);
            const unsigned channels = channel_count(image.layout);
            for (std::size_t i = 0; i < indices.size(); ++i) {
                for (unsigned c = 0; c < channels; ++c) {
                    // Covers the colour of the fully transparent entry as well: it must stay 0,
                    // 255, 0 and not be cleared.
                    ASSERT_EQ(image.pixels[i * channels + c], palette[indices[i]][c]) << "pixel " << i;
                }
            }
        }
    }
}

// A valid PNG with an extra chunk inserted before IDAT or before IEND.
Bytes png_with_chunk(const Bytes& png, const Bytes& chunk, bool before_image_data) {
    Bytes out = png;
    // The IHDR chunk is 4 bytes of length, 4 of type, 13 of data and 4 of CRC, so the new chunk
    // goes in at offset 33, directly after it.
    const std::size_t idat = 8 + 25;  // signature + IHDR chunk
    // IEND has no data, which leaves 12 bytes for its length, type and CRC.
    const std::size_t at = before_image_data ? idat : out.size() - 12;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return out;
}

TEST(Decode, AnimationIsFlaggedForApngGifAndWebp) {
    test::ScratchDir dir;
    const DecodedImage still = test::gradient_image(6, 5, ChannelLayout::Rgba);
    const Bytes actl_data = {0, 0, 0, 2, 0, 0, 0, 0};  // two frames, loop forever
    const Bytes actl = test::png_chunk("acTL", actl_data);

    // The file gets no further frames, so the flag has to come from the acTL chunk alone, and the
    // still image must decode as if the chunk were absent.
    auto apng = decode_written(dir, "a.png", png_with_chunk(test::png_bytes(still), actl, true), ImageFormat::Png);
    ASSERT_TRUE(apng.ok()) << apng.error();
    EXPECT_TRUE(apng.value().animated);
    expect_same_image(apng.value().image, still);
    // acTL only counts before the image data.
    auto late = decode_written(dir, "b.png", png_with_chunk(test::png_bytes(still), actl, false), ImageFormat::Png);
    ASSERT_TRUE(late.ok()) << late.error();
    EXPECT_FALSE(late.value().animated);

    const std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {200, 10, 30}};
    // A 2 × 2 frame at the screen's corner; -1 means that no index is transparent.
    const test::GifFrame frame{0, 0, 2, 2, {1, 0, 0, 1}, -1, false};
    auto gif1 = decode_written(dir, "one.gif", test::gif_bytes(2, 2, palette, {frame}), ImageFormat::Gif);
    ASSERT_TRUE(gif1.ok()) << gif1.error();
    EXPECT_FALSE(gif1.value().animated);
    // The same frame twice: the count alone makes it animated, and its image must equal that of
    // the one-frame file.
    auto gif2 = decode_written(dir, "two.gif", test::gif_bytes(2, 2, palette, {frame, frame}), ImageFormat::Gif);
    ASSERT_TRUE(gif2.ok()) << gif2.error();
    EXPECT_TRUE(gif2.value().animated);
    expect_same_image(gif2.value().image, gif1.value().image);

    const DecodedImage first = test::noise_image(5, 4, ChannelLayout::Rgba, 8, 1);
    DecodedImage opaque_first = first;
    // Alpha is every fourth byte, starting at 3. With an opaque first frame, drawing it onto the
    // canvas cannot change its pixels, so an exact comparison is possible.
    for (std::size_t i = 3; i < opaque_first.pixels.size(); i += 4) opaque_first.pixels[i] = 255;
    // Made from another seed, so a decoder that returned the second frame would fail the
    // comparison.
    const DecodedImage second = test::noise_image(5, 4, ChannelLayout::Rgba, 8, 2);
    auto webp = decode_written(dir, "a.webp", test::animated_webp_bytes({opaque_first, second}), ImageFormat::Webp);
    ASSERT_TRUE(webp.ok()) << webp.error();
    EXPECT_TRUE(webp.value().animated);
    expect_same_image(webp.value().image, opaque_first);
}

TEST(Decode, GifFirstFrameRendersOntoTheScreenWithTransparency) {
    test::ScratchDir dir;
    const std::vector<std::array<std::uint8_t, 3>> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive rows");
        // A 3×10 frame at (2, 1) on a 6×12 screen; index 2 is transparent.
        test::GifFrame frame{2, 1, 3, 10, {}, 2, interlaced};
        // The index works out as (column + row) % 3: the rows start 0 1 2, then 1 2 0, then 2 0 1,
        // so neighbouring rows differ and a wrong row order shows. Ten rows are enough to put at
        // least one row into each of the four GIF interlace passes.
        for (int i = 0; i < 30; ++i) frame.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 3) % 3));
        const auto decoded = decode_written(dir, "f.gif", test::gif_bytes(6, 12, palette, {frame}), ImageFormat::Gif);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        const DecodedImage& image = decoded.value().image;
        ASSERT_EQ(image.width, 6u);
        ASSERT_EQ(image.height, 12u);
        ASSERT_EQ(image.layout, ChannelLayout::Rgba);
        for (std::uint32_t y = 0; y < 12; ++y) {
            for (std::uint32_t x = 0; x < 6; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 11;
                // Pixel (3, 2) maps to position (2 - 1) * 3 + 1 = 4, which holds index 2 and is
                // therefore transparent. Screen pixels outside the frame are treated as that index
                // as well.
                const int index = inside ? frame.indices[(y - 1) * 3 + (x - 2)] : 2;
                const unsigned alpha = index == 2 ? 0 : 255;
                ASSERT_EQ(test::sample_at(image, x, y, 3), alpha) << x << "," << y;
                // A transparent pixel's colour is left open; the test asks just for its alpha.
                if (alpha == 0) continue;
                for (unsigned c = 0; c < 3; ++c) {
                    ASSERT_EQ(test::sample_at(image, x, y, c), palette[static_cast<std::size_t>(index)][c]);
                }
            }
        }
    }
}

TEST(Decode, WebpStillsRoundTripExactly) {
    test::ScratchDir dir;
    // WebP stores no gray layouts, so the two colour layouts are enough. Each must come back as it
    // went in: an RGB source may not gain an alpha channel.
    for (const ChannelLayout layout : {ChannelLayout::Rgb, ChannelLayout::Rgba}) {
        SCOPED_TRACE(layout_name(layout));
        const DecodedImage source = test::noise_image(9, 7, layout, 8, 3);
        const auto decoded = decode_written(dir, "a.webp", test::webp_lossless_bytes(source), ImageFormat::Webp);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        expect_same_image(decoded.value().image, source);
        EXPECT_FALSE(decoded.value().animated);
    }
}

TEST(Decode, JpegMatchesLibjpegAndStaysCloseToTheSource) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        ChannelLayout layout;
        bool progressive;
    };
    for (const Case& c : {Case{"gray", ChannelLayout::Gray, false}, Case{"rgb", ChannelLayout::Rgb, false},
                          Case{"rgb progressive", ChannelLayout::Rgb, true}}) {
        SCOPED_TRACE(c.name);
        // A smooth gradient loses little in JPEG compression, which is what makes the tolerance of
        // 12 below workable; noise would stray further.
        const DecodedImage source = test::gradient_image(40, 24, c.layout);
        const Bytes jpeg = test::jpeg_bytes(source, 95, c.progressive);
        const auto decoded = decode_written(dir, "a.jpg", jpeg, ImageFormat::Jpeg);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        const DecodedImage& image = decoded.value().image;
        EXPECT_EQ(image.layout, c.layout);
        EXPECT_EQ(image.bit_depth, 8);
        EXPECT_LE(max_difference(image.pixels, source.pixels), 12);
        const auto reference = test::libjpeg_decode(jpeg);
        ASSERT_TRUE(reference.has_value());
        // Unlike the comparison with the source, this one is exact. Gray images are first widened
        // to RGB, the form the reference is compared in.
        EXPECT_EQ(to_rgb8(image), reference->pixels);
    }
}

TEST(Decode, CmykAndYcckJpegBecomeRgb) {
    test::ScratchDir dir;
    // 8×8 blocks of flat ink amounts (C, M, Y, K) and the RGB they mean.
    struct Patch {
        std::array<int, 4> ink;
        std::array<int, 3> rgb;
    };
    // Each colour follows (255 - ink) * (255 - K) / 255. In the last patch C is 51 and K is 51, so
    // red is 204 * 204 / 255 = 163; M of 102 gives 153 * 204 / 255 = 122, and C-free blue gives
    // 204.
    const Patch patches[] = {{{0, 0, 0, 0}, {255, 255, 255}},
                             {{0, 255, 0, 0}, {255, 0, 255}},
                             {{255, 0, 255, 0}, {0, 255, 0}},
                             {{0, 0, 0, 128}, {127, 127, 127}},
                             {{51, 102, 0, 51}, {163, 122, 204}}};
    // Five patches give an image 40 wide and 8 high. Each patch fills one whole 8 × 8 JPEG block,
    // so compression does not smear one colour into the next.
    const std::uint32_t width = 8 * std::size(patches), height = 8;
    for (const auto storage : {test::CmykStorage::Plain, test::CmykStorage::AdobeCmyk, test::CmykStorage::AdobeYcck}) {
        SCOPED_TRACE(static_cast<int>(storage));
        // The Adobe variants store the ink upside down: 51 is written as 204. A decoder that
        // missed this would return the wrong colours.
        const bool inverted = storage != test::CmykStorage::Plain;
        Bytes samples;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                for (const int ink : patches[x / 8].ink)
                    samples.push_back(static_cast<std::uint8_t>(inverted ? 255 - ink : ink));
            }
        }
        const auto decoded =
            decode_written(dir, "c.jpg", test::cmyk_jpeg_bytes(width, height, samples, storage), ImageFormat::Jpeg);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        const DecodedImage& image = decoded.value().image;
        ASSERT_EQ(image.layout, ChannelLayout::Rgb);
        ASSERT_EQ(image.width, width);
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
                // One row is enough because the patches are flat. The tolerance of 3 leaves room
                // for rounding in the colour conversion and the compression.
                EXPECT_NEAR(static_cast<int>(test::sample_at(image, x, 4, c)), patches[x / 8].rgb[c], 3) << x;
            }
        }
    }
}

TEST(Decode, ContentDecidesTheDecoder) {
    test::ScratchDir dir;
    const DecodedImage rgb = test::noise_image(4, 4, ChannelLayout::Rgb, 8, 5);
    // The extension's format is just the fallback, so a PNG named as a JPEG must still decode, and
    // exactly, which a detour through a lossy decoder would not give.
    const auto png_in_jpg = decode_written(dir, "png.jpg", test::png_bytes(rgb), ImageFormat::Jpeg);
    ASSERT_TRUE(png_in_jpg.ok()) << png_in_jpg.error();
    expect_same_image(png_in_jpg.value().image, rgb);

    const auto webp_in_gif = decode_written(dir, "webp.gif", test::webp_lossless_bytes(rgb), ImageFormat::Gif);
    ASSERT_TRUE(webp_in_gif.ok()) << webp_in_gif.error();
    expect_same_image(webp_in_gif.value().image, rgb);
}

TEST(Decode, DamagedOrForeignContentFailsSayingWhy) {
    test::ScratchDir dir;
    // Noise compresses badly, so half of each file still ends in the middle of image data and not
    // in the headers.
    const DecodedImage noise = test::noise_image(64, 64, ChannelLayout::Rgb, 8, 9);
    const Bytes jpeg = test::jpeg_bytes(noise, 90);
    const Bytes png = test::png_bytes(noise);
    const Bytes webp = test::webp_lossless_bytes(noise);
    const Bytes gif =
        test::gif_bytes(8, 8, {{0, 0, 0}, {255, 255, 255}}, {test::GifFrame{0, 0, 8, 8, Bytes(64, 1), -1, false}});
    const auto half = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); };

    Bytes bad_crc = png;
    // Offset 51 skips the signature, the IHDR chunk and the IDAT length and type, then ten data
    // bytes. The chunk's stored CRC is left alone and so no longer matches.
    bad_crc[8 + 25 + 8 + 10] ^= 0x01;  // a byte inside the IDAT data
    Bytes bad_signature = png;
    bad_signature[1] = 'Q';
    Bytes huge_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 0x7126 is 28966, and its square is 839,029,156 pixels, hence the 839 MP in the expected
    // text. The whole file is 61 bytes long, so the refusal has to come from the claimed size.
    const Bytes ihdr = {0, 0, 0x71, 0x26, 0, 0, 0x71, 0x26, 8, 6, 0, 0, 0};  // 28966 × 28966 RGBA
    for (const Bytes& chunk : {test::png_chunk("IHDR", ihdr), test::png_chunk("IDAT", Bytes{0x78, 0x9c, 3, 0}),
                               test::png_chunk("IEND", {})}) {
        huge_png.insert(huge_png.end(), chunk.begin(), chunk.end());
    }
    Bytes huge_jpeg = test::jpeg_bytes(test::gradient_image(8, 8, ChannelLayout::Rgb), 90);
    Bytes twelve_bit_jpeg = huge_jpeg;
    // Starts behind the two-byte start marker and stops early enough for the writes up to i + 8 to
    // stay inside the buffer.
    for (std::size_t i = 2; i + 8 < huge_jpeg.size(); ++i) {
        if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {  // SOF0: precision at +4, height and width at +5
            // Both sides become 0xEA60, which is 60000, so the image claims 3600 MP.
            huge_jpeg[i + 5] = huge_jpeg[i + 7] = 0xEA;
            huge_jpeg[i + 6] = huge_jpeg[i + 8] = 0x60;
            // This copy was taken before the size was changed, so it keeps its 8 × 8 pixels and
            // differs from a valid file in its precision alone.
            twelve_bit_jpeg[i + 4] = 12;
            break;
        }
    }
    Bytes huge_gif = gif;
    // The screen size follows the six-byte signature. 65535 × 65535 is 4,294,836,225 pixels, shown
    // as 4295 MP.
    huge_gif[6] = huge_gif[7] = huge_gif[8] = huge_gif[9] = 0xFF;  // 65535 × 65535 screen

    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat extension;
        // The part inside the full-width brackets of the file error, and the whole error when
        // decoding from memory.
        const char* reason;
        bool sniffed;  // refused from the first bytes, before any decoder
    };
    // The rows fall in two groups. Those not sniffed have a valid signature, so the format's
    // decoder gives the reason: text.webp passes as RIFF and WEBP and breaks off inside the chunk
    // name. The sniffed rows are refused by their first bytes: five.gif ends one byte before its
    // signature is complete, and GIF88a.gif has the right length with a version that does not
    // exist.
    const Case cases[] = {
        {"truncated.jpg", half(jpeg), ImageFormat::Jpeg, "データが途中で切れている", false},
        {"truncated.png", half(png), ImageFormat::Png, "データが途中で切れている", false},
        {"truncated.webp", half(webp), ImageFormat::Webp, "データが途中で切れている", false},
        {"truncated.gif", Bytes(gif.begin(), gif.end() - 6), ImageFormat::Gif, "データが途中で切れている", false},
        {"bad_crc.png", bad_crc, ImageFormat::Png, "CRCが一致しない", false},
        {"huge.png", huge_png, ImageFormat::Png, "画像が大きすぎる: 839 MP", false},
        {"huge.jpg", huge_jpeg, ImageFormat::Jpeg, "画像が大きすぎる: 3600 MP", false},
        {"huge.gif", huge_gif, ImageFormat::Gif, "画像が大きすぎる: 4295 MP", false},
        {"twelve_bit.jpg", twelve_bit_jpeg, ImageFormat::Jpeg, "未対応の機能を使っている", false},
        {"text.webp", {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'}, ImageFormat::Webp,
         "データが壊れている", false},
        {"bad_signature.png", bad_signature, ImageFormat::Png, "PNGではない", true},
        {"text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, ImageFormat::Jpeg, "JPEGではない", true},
        {"five.gif", {'G', 'I', 'F', '8', '9'}, ImageFormat::Gif, "GIFではない", true},
        {"GIF88a.gif", {'G', 'I', 'F', '8', '8', 'a', 8, 0, 8, 0, 0, 0, 0}, ImageFormat::Gif, "GIFではない", true},
        {"riff.webp", {'R', 'I', 'F', 'F', 8, 0, 0, 0, 'A', 'V', 'I', ' '}, ImageFormat::Webp, "WebPではない", true},
        {"bmp.webp", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0}, ImageFormat::Webp,
         "未対応の画像形式", true},
        {"empty.jpeg", {}, ImageFormat::Jpeg, "空のファイル", true},
        {"empty.png", {}, ImageFormat::Png, "空のファイル", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name is also the file name, so it appears in the path of the expected error.
        const auto decoded = decode_written(dir, c.name, c.bytes, c.extension);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), "画像decode失敗: " + path_display(dir / c.name) + "（" + c.reason + "）");
        // In memory the decoder answers alone, with the reason and nothing else.
        const auto in_memory = decode_image_bytes(c.bytes, c.extension);
        ASSERT_FALSE(in_memory.ok());
        // For content refused by its signature the text from memory is not compared here, since
        // the sniffing belongs to the file route; the call must still fail.
        if (!c.sniffed) {
            EXPECT_EQ(in_memory.error(), c.reason);
        }
    }
}

// Some writers claim a smaller zlib window than their data reaches back;
// zlib itself and other readers accept such files.
TEST(Decode, PngReachingBackBeyondItsClaimedZlibWindowDecodes) {
    test::ScratchDir dir;
    const Bytes png = test::png_with_short_claimed_window(64, 64);
    // An empty result would mean that the fixture could not be built, and the checks below would
    // then say nothing about the decoder.
    ASSERT_FALSE(png.empty());
    const test::LibpngImage strict = test::decode_with_libpng(png);
    // Proves that the file has the property under test: libpng must refuse it for reaching too far
    // back. Otherwise a successful decode below would show nothing.
    ASSERT_FALSE(strict.ok) << "the fixture must reach back beyond the claimed window";
    EXPECT_NE(strict.error.find("too far back"), std::string::npos) << strict.error;

    const DecodedImage source = test::short_window_source(64, 64);
    const auto decoded = decode_written(dir, "window.png", png, ImageFormat::Png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    expect_same_image(decoded.value().image, source);

    // The lossless optimizer of the Very High road reads it too, and writes
    // a stream any reader takes, with the same pixels.
    const auto optimized = optimize_png(png, 3);
    ASSERT_TRUE(optimized.ok()) << optimized.error();
    // The same strict libpng that refused the input now reads the output, so the rewritten stream
    // no longer reaches beyond its claimed window.
    const test::LibpngImage rewritten = test::decode_with_libpng(optimized.value());
    ASSERT_TRUE(rewritten.ok) << rewritten.error;
    // The source has one sample per pixel and libpng's result four, each of 16 bits.
    ASSERT_EQ(rewritten.rgba16.size(), source.pixels.size() * 4);
    for (std::size_t i = 0; i < source.pixels.size(); ++i) {
        // Multiplying by 257 repeats the byte: 1 becomes 257 and 255 becomes 65535, the full
        // 16-bit range. Comparing the first of the four samples is enough for a gray source.
        ASSERT_EQ(rewritten.rgba16[i * 4], source.pixels[i] * 257u) << "pixel " << i;
    }
}

TEST(Decode, OpenAndSniffFailuresHaveTheirOwnTexts) {
    test::ScratchDir dir;
    // The system's reason follows the path.
    const auto missing = decode_image_file(dir / "missing.png", ImageFormat::Png);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("画像読込失敗: " + path_display(dir / "missing.png") + "（"))
        << missing.error();
    // Error 2 is "not found" on POSIX systems and on Windows alike, so the same ending holds on
    // both. The words before it depend on the system and are not compared.
    EXPECT_TRUE(missing.error().ends_with("(os error 2)）")) << missing.error();
    // Named like an image, so the refusal cannot come from the extension.
    std::filesystem::create_directory(dir / "folder.png");
    const auto folder = decode_image_file(dir / "folder.png", ImageFormat::Png);
    ASSERT_FALSE(folder.ok());
#ifdef _WIN32
    // A folder does not open as a file on Windows.
    EXPECT_TRUE(folder.error().starts_with("画像読込失敗: " + path_display(dir / "folder.png") + "（"))
        << folder.error();
#else
    // A folder opens for reading, but only regular files are read.
    EXPECT_EQ(folder.error(), "画像読込失敗: " + path_display(dir / "folder.png") + "（通常のファイルではない）");
#endif
}

TEST(Decode, LimitIsCheckedExactlyBeforeDecoding) {
    test::ScratchDir dir;
    // 20 × 10 pixels: RGB needs 600 bytes, RGBA 800. The libraries' own
    // whole-image buffers count too: two more rows for libpng, 4 bytes per
    // pixel for lossless WebP.
    const DecodedImage rgb = test::gradient_image(20, 10, ChannelLayout::Rgb);
    const DecodedImage rgba = test::gradient_image(20, 10, ChannelLayout::Rgba);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        // The smallest limit in bytes under which the file still decodes.
        std::uint64_t needed;
    };
    // PNG counts 12 rows in place of 10, so 20 × 12 × 4 = 960 bytes. GIF needs 800 although its
    // frame is opaque, because it decodes to RGBA. WebP adds 800 bytes of working buffer to 800
    // bytes of pixels, 1600 in total.
    const Case cases[] = {
        {"a.png", test::png_bytes(rgba), ImageFormat::Png, 20 * 12 * 4},
        {"a.jpg", test::jpeg_bytes(rgb, 90), ImageFormat::Jpeg, 600},
        {"a.gif",
         test::gif_bytes(20, 10, {{1, 2, 3}, {4, 5, 6}}, {test::GifFrame{0, 0, 20, 10, Bytes(200, 1), -1, false}}),
         ImageFormat::Gif, 800},
        {"a.webp", test::webp_lossless_bytes(rgba), ImageFormat::Webp, 800 + 20 * 10 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pair pins the boundary: the exact need passes and one byte less fails. A change in
        // what a decoder counts shows up here on one side or the other.
        EXPECT_TRUE(decode_written(dir, c.name, c.bytes, c.format, DecodeLimits{c.needed}).ok());
        EXPECT_FALSE(decode_written(dir, c.name, c.bytes, c.format, DecodeLimits{c.needed - 1}).ok());
        const auto in_memory = decode_image_bytes(c.bytes, c.format, DecodeLimits{c.needed - 1});
        ASSERT_FALSE(in_memory.ok());
        // 200 pixels are 0.0002 MP, too few for one decimal place, so the text says "under 0.1 MP"
        // and not 0.0.
        EXPECT_EQ(in_memory.error(), "画像が大きすぎる: 0.1 MP未満");
    }
    // libwebp reads from memory: the whole file counts against the limit.
    const Bytes webp = test::webp_lossless_bytes(rgba);
    // One byte below the file's size. The error names the limit, not the size of the file.
    const auto whole_file = decode_image_bytes(webp, ImageFormat::Webp, DecodeLimits{webp.size() - 1});
    ASSERT_FALSE(whole_file.ok());
    EXPECT_EQ(whole_file.error(), "ファイルが大きすぎる: " + std::to_string(webp.size() - 1) + " バイト超");
}

TEST(Decode, ProgressiveCoefficientBuffersCountAgainstTheLimit) {
    test::ScratchDir dir;
    // Tall enough that a coefficient buffer spans several of libjpeg's access windows.
    const DecodedImage source = test::gradient_image(64, 256, ChannelLayout::Rgb);
    // The decoded RGB image in bytes, 49,152, which is the whole allowance for the first two
    // decodes.
    const std::uint64_t pixels = 64 * 256 * 3;
    // libjpeg's JPEGMEM variable must not lift the limit.
    std::optional<test::ScopedEnv> jpegmem(std::in_place, "JPEGMEM", "1000M");
    const auto baseline = decode_written(dir, "b.jpg", test::jpeg_bytes(source, 90), ImageFormat::Jpeg, {pixels});
    const auto tight = decode_written(dir, "p.jpg", test::jpeg_bytes(source, 90, true), ImageFormat::Jpeg, {pixels});
    // The same progressive file as before with 1 MiB more. It shows that the tight decode fails
    // for lack of memory and not because progressive files are refused.
    const auto roomy =
        decode_written(dir, "p.jpg", test::jpeg_bytes(source, 90, true), ImageFormat::Jpeg, {pixels + 1024 * 1024});
    // Gives the variable back before the checks; the three results are already settled by then.
    jpegmem.reset();
    EXPECT_TRUE(baseline.ok());  // decodes row by row: only the pixels count
    EXPECT_FALSE(tight.ok());    // needs whole-image coefficient buffers too
    EXPECT_TRUE(roomy.ok());
}

TEST(Decode, ProgressiveScanCountIsBounded) {
    test::ScratchDir dir;
    const DecodedImage source = test::gradient_image(16, 16, ChannelLayout::Rgb);
    // 1 + 3 × 63 × 3 = 568 scans decode; 1 + 3 × 63 × 6 = 1135 do not.
    const auto fine = decode_written(dir, "568.jpg", test::many_scan_jpeg_bytes(source, 2), ImageFormat::Jpeg);
    ASSERT_TRUE(fine.ok()) << fine.error();
    // Decoding without an error is not enough: with so many small scans, one that was left out
    // would show as a larger difference from the source.
    EXPECT_LE(max_difference(fine.value().image.pixels, source.pixels), 12);
    // One scan for DC, then for each of 3 components and 63 coefficients a first scan and as many
    // refinements as the argument says: 2 gives three scans each and 5 gives six.
    const Bytes too_many = test::many_scan_jpeg_bytes(source, 5);
    // An empty fixture would fail to decode for the wrong reason and let the next check pass.
    ASSERT_FALSE(too_many.empty());
    EXPECT_FALSE(decode_written(dir, "1135.jpg", too_many, ImageFormat::Jpeg).ok());
}

TEST(Decode, InMemoryDecodingReportsTheReasonAlone) {
    // Twelve bytes, as long as the RIFF and WEBP signature, so the refusal is due to the content
    // and not to a short input.
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Webp}) {
        const auto decoded = decode_image_bytes(garbage, format);
        ASSERT_FALSE(decoded.ok());
        EXPECT_FALSE(decoded.error().empty());
        // This prefix belongs to the file route, which adds it together with the path; from memory
        // it must be absent.
        EXPECT_EQ(decoded.error().find("画像decode失敗"), std::string::npos) << decoded.error();
    }
    EXPECT_EQ(decode_image_bytes(garbage, ImageFormat::Png).error(), "PNGではない");
    EXPECT_EQ(decode_image_bytes(garbage, ImageFormat::Jpeg).error(), "JPEGではない");
}

}  // namespace
}  // namespace pixlane

namespace pixlane {
namespace {

// Random byte flips and cuts of valid files: every result is a clean failure
// or a consistent image (the sanitizer build catches anything worse).
TEST(Decode, MutatedFilesFailCleanly) {
    // The odd sizes and the noise in the alpha channel give the mutations varied data to hit.
    const DecodedImage rgba = test::noise_image(24, 17, ChannelLayout::Rgba, 8, 11);
    const DecodedImage rgb = test::gradient_image(24, 17, ChannelLayout::Rgb);
    struct Seed {
        ImageFormat format;
        Bytes bytes;
    };
    // The seeds take the longer routes through the decoders: interlaced PNG, progressive JPEG, and
    // an interlaced GIF frame with an offset and a transparent index.
    const Seed seeds[] = {
        {ImageFormat::Png, test::png_bytes(rgba, true)},
        {ImageFormat::Jpeg, test::jpeg_bytes(rgb, 80, true)},
        {ImageFormat::Gif, test::gif_bytes(24, 17, {{1, 2, 3}, {200, 100, 50}, {9, 9, 9}},
                                           {test::GifFrame{3, 2, 10, 9, Bytes(90, 1), 2, true}})},
        {ImageFormat::Webp, test::webp_lossless_bytes(rgba)},
    };
    // 150 rounds for each of the four seeds unless the variable says otherwise. A value that is no
    // number becomes 0, and then no round runs.
    const int rounds = std::getenv("PIXLANE_MUTATION_ROUNDS") ? std::atoi(std::getenv("PIXLANE_MUTATION_ROUNDS")) : 150;
    // A fixed start value, with plain remainders in place of the library's distributions, gives
    // the same mutations in each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (const Seed& seed : seeds) {
        ASSERT_FALSE(seed.bytes.empty());
        for (int round = 0; round < rounds; ++round) {
            Bytes bytes = seed.bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            // Overwrites one to four bytes. The same position may be drawn twice, and a new value
            // may equal the old one, so now and then a file stays valid.
            for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            // About one round in three also cuts the file to a random shorter length; length 0 can
            // come up, so empty input is covered too.
            if (random() % 3 == 0) bytes.resize(random() % bytes.size());
            const auto decoded = decode_image_bytes(bytes, seed.format);
            // An error is a good result here. An image that does decode may look wrong, but its
            // buffer must match its own width, height and layout, because callers index into it by
            // these.
            if (!decoded.ok()) continue;
            const DecodedImage& image = decoded.value().image;
            ASSERT_EQ(image.pixels.size(), image.bytes_per_row() * image.height);
        }
    }
}

}  // namespace
}  // namespace pixlane
