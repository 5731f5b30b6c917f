/*
 * Encodes images built in memory with encode_gif, reads the written file back and checks it both
 * as raw bytes and through giflib as an independent decoder. Most tests follow one path:
 * rgba_image builds the input, encode_to_file returns the file's bytes, and Decoded opens them for
 * comparison by colour. Decoded reports failure only through a null gif, so that has to be checked
 * before its accessors are used. Together the tests cover exact palettes, the block layout,
 * transparency, LZW coding, quantization above 256 colours and failing writes.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "optimizer/formats/gif/gif_encoder.h"
#include "platform/platform.h"
#include "support/encoded_file.h"
#include "support/gif_memory_reader.h"

namespace pixlane {
namespace {

namespace fs = std::filesystem;

using Rgba = std::array<std::uint8_t, 4>;

// Pixels run row by row and must number width * height; the helper does not check this.
DecodedImage rgba_image(std::uint32_t width, std::uint32_t height, const std::vector<Rgba>& pixels) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.layout = ChannelLayout::Rgba;
    for (const auto& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    return image;
}

// Yields the bytes found on disk, or the encoder's error, so tests can print the reason when
// encoding fails.
Result<std::string> encode_to_file(const DecodedImage& image, const fs::path& path) {
    return test::bytes_written_by(path, [&](platform::WritableFile& out) { return encode_gif(image, out); });
}

// giflib's view of the file: one slurped GIF, freed on scope exit.
struct Decoded {
    // giflib keeps the address of this member as its read handle, so it has to live, without
    // moving, for as long as gif is open.
    test::GifMemoryReader reader;
    GifFileType* gif = nullptr;

    explicit Decoded(const std::string& bytes)
        : reader{{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}} {
        int error = 0;
        gif = DGifOpen(&reader, test::read_gif_from_memory, &error);
        // DGifSlurp reads the whole file, so a broken LZW stream is noticed here. Closing and
        // clearing the handle leaves tests with one sign of failure and keeps the destructor from
        // closing it twice.
        if (gif != nullptr && DGifSlurp(gif) != GIF_OK) {
            DGifCloseFile(gif, &error);
            gif = nullptr;
        }
    }
    ~Decoded() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
    // A copy would close the same handle a second time, and its gif would still read through the
    // original's reader.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    const SavedImage& frame() const { return gif->SavedImages[0]; }
    // Uses the frame's local table, not the global one. The pointer is null when a frame has no
    // table of its own, so this relies on the encoder writing one.
    const ColorMapObject& table() const { return *frame().ImageDesc.ColorMap; }
    // The raster holds palette indices; looking them up lets tests compare colours without knowing
    // the palette order.
    GifColorType colour_at(std::size_t pixel) const { return table().Colors[frame().RasterBits[pixel]]; }
    GraphicsControlBlock control() const {
        // Zeroed first, so the fields are defined even if giflib finds no control block to copy
        // from.
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        return gcb;
    }
};

// Offset of the LZW minimum code size byte: fixed blocks, then the table.
std::size_t code_size_offset(std::size_t table_entries) { return 6 + 7 + 6 + 19 + 8 + 10 + 3 * table_entries; }

// n distinct opaque colours in scrambled order, each used at least once.
std::vector<Rgba> scrambled_colours(unsigned n) {
    // 167 is odd, so i * 167 + 13 gives a different red value for each i below 256; n must not
    // exceed 256. The first three reds are 13, 180 and 91, so the input is not already in the
    // order the encoder should produce.
    std::vector<Rgba> colours;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned v = (i * 167u + 13u) % 256u;
        colours.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>((i * 29u) % 256u),
                           static_cast<std::uint8_t>(255 - v), 255});
    }
    return colours;
}

// Tables hold a power of two of entries, so the cases sit on and just past these steps: 4 colours
// fit in 4 entries, 5 need 8.
TEST(GifEncoder, ExactPaletteIsSortedAndTableSizedToTheColourCount) {
    test::ScratchDir dir;
    const std::pair<unsigned, unsigned> cases[] = {{2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {256, 256}};
    for (const auto& [n, table_size] : cases) {
        SCOPED_TRACE("colours " + std::to_string(n));
        const std::vector<Rgba> colours = scrambled_colours(n);
        std::vector<Rgba> pixels;
        // Rounds up to at least 3 * n pixels and adds two rows. For 256 colours that is 21 + 2 =
        // 23 rows, or 851 pixels.
        const std::uint32_t width = 37, height = (n * 3 + width - 1) / width + 2;
        // Stepping by 7 reaches each colour because 7 shares no factor with the counts in `cases`.
        // A count divisible by 7 would leave colours unused and break the palette check.
        for (std::uint32_t i = 0; i < width * height; ++i) pixels.push_back(colours[(i * 7u) % n]);
        const DecodedImage image = rgba_image(width, height, pixels);
        const auto bytes = encode_to_file(image, (dir / "p.gif"));
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        const Decoded decoded(bytes.value());
        ASSERT_NE(decoded.gif, nullptr);
        ASSERT_NE(decoded.frame().ImageDesc.ColorMap, nullptr);
        const ColorMapObject& table = decoded.table();
        ASSERT_EQ(table.ColorCount, static_cast<int>(table_size));

        // Arrays compare element by element, so this sorts by red; the reds are all different and
        // settle the order.
        std::vector<Rgba> sorted = colours;
        std::sort(sorted.begin(), sorted.end());
        for (unsigned i = 0; i < table_size; ++i) {
            const GifColorType c = table.Colors[i];
            // Entries past the real colours must be black: with 5 colours, entries 5 to 7 are
            // padding.
            const Rgba expected = i < n ? sorted[i] : Rgba{0, 0, 0, 255};
            EXPECT_EQ((Rgba{c.Red, c.Green, c.Blue, 255}), expected) << "entry " << i;
        }
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const GifColorType c = decoded.colour_at(i);
            ASSERT_EQ((Rgba{c.Red, c.Green, c.Blue, 255}), pixels[i]) << "pixel " << i;
        }
        // Bits needed for the highest index, but at least 2 as GIF demands. 2 colours need 1 bit
        // and get 2, 5 colours get 3, and 256 get 8.
        const unsigned expected_code_size = std::max(2u, static_cast<unsigned>(std::bit_width(n - 1)));
        EXPECT_EQ(static_cast<std::uint8_t>(bytes.value()[code_size_offset(table_size)]), expected_code_size);
        // In GIF the flag promises an order by importance. The table is sorted by colour value, so
        // the flag has to stay clear.
        EXPECT_EQ(table.SortFlag, false);
    }
}

TEST(GifEncoder, FileHasTheFixedBlockLayout) {
    test::ScratchDir dir;
    // A width of 300 is 0x012C and needs both bytes of the field, so swapped bytes would show up
    // as 2C 01 in the wrong order.
    const DecodedImage image = rgba_image(300, 2, std::vector<Rgba>(600, Rgba{9, 8, 7, 255}));
    const auto bytes = encode_to_file(image, (dir / "layout.gif"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const std::string& b = bytes.value();
    // The explicit lengths are needed because the pieces contain zero bytes, at which a plain C
    // string would end. The order is header, screen descriptor, a two-entry global table of zeros,
    // loop extension, graphic control and image descriptor.
    const std::string expected_head = std::string("GIF89a") + std::string("\x2C\x01\x02\x00\x80\x00\x00", 7) +
                                      std::string(6, '\0') +
                                      std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19) +
                                      std::string("\x21\xF9\x04\x08\x00\x00\x00\x00", 8) +
                                      std::string("\x2C\x00\x00\x00\x00\x2C\x01\x02\x00\x80", 10);
    // Room for the 6-byte colour table plus code size, terminator and trailer, so the lookups
    // below stay inside the string.
    ASSERT_GT(b.size(), expected_head.size() + 6 + 3);
    EXPECT_EQ(b.substr(0, expected_head.size()), expected_head);
    // One colour: a 2-entry table (colour, black padding), code size 2.
    EXPECT_EQ(b.substr(expected_head.size(), 7), std::string("\x09\x08\x07\x00\x00\x00\x02", 7));
    EXPECT_EQ(b.back(), '\x3B');
    EXPECT_EQ(b[b.size() - 2], '\0') << "image data terminator";
    const Decoded decoded(b);
    ASSERT_NE(decoded.gif, nullptr);
    EXPECT_EQ(decoded.gif->ImageCount, 1);
    EXPECT_EQ(decoded.control().TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(decoded.control().DisposalMode, DISPOSE_BACKGROUND);
}

TEST(GifEncoder, TransparentPixelsShareTheFirstOnesColourAndPartialAlphaTurnsOpaque) {
    test::ScratchDir dir;
    // Only alpha 0 counts as transparent. Pixels 1 and 3 do, with different hidden colours; pixels
    // 2 and 5 have the same colour with alpha 128 and 1 and must become one opaque entry.
    const std::vector<Rgba> pixels = {{10, 20, 30, 255}, {200, 0, 0, 0},    {50, 60, 70, 128},
                                      {0, 0, 250, 0},    {10, 20, 30, 255}, {50, 60, 70, 1}};
    const auto bytes = encode_to_file(rgba_image(3, 2, pixels), (dir / "t.gif"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const Decoded decoded(bytes.value());
    ASSERT_NE(decoded.gif, nullptr);
    // Three colours: opaque (10,20,30), opaque (50,60,70), transparent (200,0,0).
    const ColorMapObject& table = decoded.table();
    // Three colours padded to four entries. Had (0,0,250) been kept as well, the transparent index
    // would no longer be 2.
    ASSERT_EQ(table.ColorCount, 4);
    const GraphicsControlBlock gcb = decoded.control();
    ASSERT_NE(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_BACKGROUND);
    const int t = gcb.TransparentColor;
    EXPECT_EQ(t, 2) << "sorted by red: 10, 50, 200";
    EXPECT_EQ(table.Colors[t].Red, 200);
    EXPECT_EQ(table.Colors[t].Blue, 0);
    const GifByteType* raster = decoded.frame().RasterBits;
    EXPECT_EQ(raster[1], t);
    EXPECT_EQ(raster[3], t);
    EXPECT_NE(raster[2], t);
    EXPECT_EQ(raster[2], raster[5]) << "alpha 128 and alpha 1 both become the opaque colour";
    EXPECT_EQ(decoded.colour_at(2).Green, 60);
    // Raw graphic control bytes: disposal 2 plus the transparency flag.
    const std::size_t gce = 6 + 7 + 6 + 19;
    // The flag byte 0x09 is disposal 2 shifted left by two bits, plus 1 for transparency. The 02
    // near the end is the transparent index checked above.
    EXPECT_EQ(bytes.value().substr(gce, 8), std::string("\x21\xF9\x04\x09\x00\x00\x02\x00", 8));
}

struct LzwCase {
    std::uint32_t width;
    std::uint32_t height;
    unsigned colours;
    unsigned run;  // pixels per repeated value: long runs make long strings
};

class GifLzw : public ::testing::TestWithParam<LzwCase> {};

// Compares each pixel after decoding, because one wrong code width shifts all the bits that follow
// it.
TEST_P(GifLzw, CodeSizeGrowthAndTableResetsDecodeExactly) {
    const LzwCase& c = GetParam();
    // Seeding from the case keeps each run repeatable while giving different sizes different data.
    std::mt19937 rng(c.width + c.colours * 7);
    const std::vector<Rgba> colours = scrambled_colours(c.colours);
    std::vector<Rgba> pixels;
    std::size_t value = 0;
    for (std::size_t i = 0; i < std::size_t{c.width} * c.height; ++i) {
        // Draws a new value once per run. The same value may come up twice in a row, so a run can
        // be longer than c.run.
        if (i % c.run == 0) value = rng() % c.colours;
        pixels.push_back(colours[value]);
    }
    test::ScratchDir dir;
    const auto bytes = encode_to_file(rgba_image(c.width, c.height, pixels), (dir / "lzw.gif"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const Decoded decoded(bytes.value());
    ASSERT_NE(decoded.gif, nullptr) << "giflib rejected the stream";
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const GifColorType got = decoded.colour_at(i);
        ASSERT_EQ((Rgba{got.Red, got.Green, got.Blue, 255}), pixels[i]) << "pixel " << i;
    }
}

// The sizes aim at different parts of the coder. 640x480 in 256 random colours fills the 4096-code
// table many times and forces resets. 4096x16 in one colour makes each string one pixel longer
// than the last, so some 360 codes cover its 65536 pixels. 1x1 is the shortest stream possible.
INSTANTIATE_TEST_SUITE_P(Cases, GifLzw,
                         ::testing::Values(LzwCase{1, 1, 1, 1}, LzwCase{2, 1, 2, 1}, LzwCase{255, 3, 3, 1},
                                           LzwCase{640, 480, 256, 1}, LzwCase{640, 480, 5, 1}, LzwCase{333, 301, 2, 1},
                                           LzwCase{1000, 300, 17, 40}, LzwCase{4096, 16, 1, 1}),
                         [](const ::testing::TestParamInfo<LzwCase>& case_info) {
                             const LzwCase& c = case_info.param;
                             // Two cases are 640x480, so the colour count is needed to keep the
                             // names unique, as in 640x480_5colours_run1.
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    std::to_string(c.colours) + "colours_run" + std::to_string(c.run);
                         });

TEST(GifEncoder, MoreThan256ColoursGoThroughNeuQuant) {
    test::ScratchDir dir;
    // A smooth photo-like field with thousands of colours, then the smallest
    // quantized case: exactly 257 colours.
    std::vector<Rgba> field;
    const std::uint32_t w = 160, h = 120;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            field.push_back({static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                             static_cast<std::uint8_t>((x + y) * 255 / (w + h)), 255});
        }
    }
    std::vector<Rgba> exactly_257;
    for (unsigned i = 0; i < 257; ++i) {
        // Colours 0 to 255 differ in red alone; number 256 is (0,100,40), which differs from the
        // first only in green.
        exactly_257.push_back({static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256 * 100), 40, 255});
    }
    for (const auto& [width, pixels] : {std::pair{w, field}, std::pair{257u, exactly_257}}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const auto height = static_cast<std::uint32_t>(pixels.size() / width);
        const auto bytes = encode_to_file(rgba_image(width, height, pixels), (dir / "nq.gif"));
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        const Decoded decoded(bytes.value());
        ASSERT_NE(decoded.gif, nullptr);
        // A quantized image uses the full table.
        EXPECT_EQ(decoded.table().ColorCount, 256);
        double total_error = 0;
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const GifColorType c = decoded.colour_at(i);
            // Sum of the three channel differences. If the lone (0,100,40) pixel were mapped to
            // (0,0,40), its error would be 100, well over the limit of 40.
            const int err =
                std::abs(c.Red - pixels[i][0]) + std::abs(c.Green - pixels[i][1]) + std::abs(c.Blue - pixels[i][2]);
            worst = std::max(worst, err);
            total_error += err;
        }
        EXPECT_LE(worst, 40) << "a pixel far from every learnt colour";
        // The mean catches a palette that is poor everywhere yet has no single pixel past the
        // worst-case limit.
        EXPECT_LE(total_error / static_cast<double>(pixels.size()), 14.0);
        EXPECT_EQ(decoded.control().TransparentColor, NO_TRANSPARENT_COLOR);
    }
}

TEST(GifEncoder, TooLargeImagesAndWriteErrorsFailWithTheirReason) {
    test::ScratchDir dir;
    DecodedImage wide;
    // GIF stores sizes in 16 bits, so 65535 is the largest width and this is the first one too
    // big.
    wide.width = 65536;
    wide.height = 1;
    wide.layout = ChannelLayout::Gray;
    wide.pixels.assign(65536, 3);
    const fs::path path = (dir / "wide.gif");
    {
        auto file = platform::WritableFile::create(path);
        ASSERT_TRUE(file.ok());
        const Status status = encode_gif(wide, file.value());
        ASSERT_FALSE(status.ok());
        // rfind with position 0 only matches at the start, so this tests the prefix and leaves the
        // rest of the message open.
        EXPECT_EQ(status.error().rfind("GIFフレーム書込失敗: ", 0), 0u) << status.error();
    }
    // The file is closed by the end of the block above. Size 0 shows that the image was refused
    // before a single header byte was written.
    EXPECT_EQ(platform::file_size(path), std::optional<std::uint64_t>(0));

#ifndef _WIN32  // /dev/full, the device whose writes always fail, is Linux's
    // Opening this device succeeds and the failure comes with the writes, so the error has to
    // travel out through encode_gif's status. The message must be the same prefix followed by the
    // system's text for a full disk.
    auto full = platform::WritableFile::create("/dev/full");
    ASSERT_TRUE(full.ok());
    const Status status = encode_gif(rgba_image(1, 1, {{1, 2, 3, 255}}), full.value());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "GIFフレーム書込失敗: " + platform::os_error_text(ENOSPC));
#endif
}

}  // namespace
}  // namespace pixlane
