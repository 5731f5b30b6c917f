// The GIF decoder against frames other decoders agree on: the reference
// frames of a GIF test suite, LZW streams whose table fills up without a
// clear code, frames reaching past the logical screen, and damaged files
// failing with their reason.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cctype>
#include <map>
#include <random>

#include "optimizer/decode/format_decoders.h"
#include "optimizer/decode/image_decoder.h"
#include "optimizer/pipeline.h"
#include "support/fixtures.h"
#include "support/gif_memory_reader.h"
#include "support/png_testing.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;
using Palette = std::vector<std::array<std::uint8_t, 3>>;

// --- a GIF writer of our own, for streams giflib would not write ---------------

// Packs codes LSB first, as GIF stores them.
class CodePacker {
public:
    // Bit i of the code lands at stream position bit_count_ + i, so a code may straddle two bytes.
    // At width 3, the codes 4, 1, 7, 5 become the bytes 0xCC, 0x0B, with code 7 split over both.
    void put(std::uint32_t code, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i, ++bit_count_) {
            // A byte is added when its first bit is about to be written, so bytes_ holds no spare
            // byte at the end and the unused high bits of the last one stay 0.
            if (bit_count_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((code >> i) & 1u) << (bit_count_ % 8));
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bit_count_ = 0;
};

// The count lets a test prove that its stream really ran on past the full table, rather than
// ending before it filled.
struct LzwStream {
    Bytes codes;
    int codes_at_full_table = 0;  // written with a full table and no clear before them
};

// A plain LZW encoder. With clear_when_full false a full table is kept and
// coding goes on with 12-bit codes that add nothing, as the format allows.
LzwStream lzw_stream(const Bytes& indices, unsigned min_code_size, bool clear_when_full) {
    // Codes below clear stand for single indices, so the indices must be smaller than 1 <<
    // min_code_size. For size 2, clear is 4, end is 5, the first free code is 6 and coding starts
    // at 3 bits.
    const std::uint32_t clear = 1u << min_code_size;
    const std::uint32_t end = clear + 1;
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
    std::uint32_t next = end + 1;
    unsigned bits = min_code_size + 1;
    CodePacker packer;
    LzwStream out;
    // Writes the code at the current width first and then decides the width of the next one. With
    // minimum size 2, next is 6, 7 and 8 at the first three codes after the clear, so the fourth
    // code is the first one written with 4 bits.
    const auto emit = [&](std::uint32_t code) {
        packer.put(code, bits);
        if (next == 4096) ++out.codes_at_full_table;
        // The decoder's table is one entry behind; it widens when its next
        // code no longer fits, which is this test one code earlier.
        if (next >= (1u << bits) && bits < 12) ++bits;
    };
    packer.put(clear, bits);
    // prefix is the code of the longest run matched so far; a single index is its own code. at()
    // throws on empty input, so the caller must pass at least one index.
    std::uint32_t prefix = indices.at(0);
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const auto found = table.find({prefix, indices[i]});
        if (found != table.end()) {
            // The run extended by this index is already in the table, so nothing is written yet
            // and matching goes on from the longer run's code.
            prefix = found->second;
            continue;
        }
        emit(prefix);
        // A new entry is the run just written plus the index that broke it. Codes stop at 4095,
        // the largest value 12 bits can hold.
        if (next < 4096) {
            table[{prefix, indices[i]}] = next++;
        } else if (clear_when_full) {
            // The clear code still goes out at the old width, since the decoder resets its own
            // width after reading it. Table, next and bits must be reset together or the two sides
            // lose step.
            packer.put(clear, bits);
            table.clear();
            next = end + 1;
            bits = min_code_size + 1;
        }
        prefix = indices[i];
    }
    // The loop leaves the last matched run unwritten. Emitting it through emit also updates the
    // width, which the end code after it has to use.
    emit(prefix);
    packer.put(end, bits);
    out.codes = packer.bytes();
    return out;
}

// Low byte first: 300 becomes 0x2C, 0x01. Bits above the sixteenth are dropped.
void put_le16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// raw_gif writes these values without checking them, which lets the damaged-file cases ask for
// minimum code sizes such as 0 or 12 and for codes that do not fill the frame.
struct RawFrame {
    unsigned left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    unsigned min_code_size = 2;
    Bytes codes;  // the LZW stream, without sub-block framing
};

// Header, global colour table (size a power of two, at least 2), one image
// with its data in 255-byte sub-blocks, trailer.
Bytes raw_gif(unsigned screen_width, unsigned screen_height, const Palette& palette, const RawFrame& frame) {
    // Finds the smallest field whose table of 2 << field entries holds the palette: 4 colours give
    // 1, 256 give 7. The table written below has that full size, with black filling entries the
    // palette lacks.
    unsigned size_field = 0;
    while ((2u << size_field) < palette.size()) ++size_field;
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put_le16(out, screen_width);
    put_le16(out, screen_height);
    out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | size_field), 0, 0});
    for (unsigned i = 0; i < (2u << size_field); ++i) {
        for (unsigned c = 0; c < 3; ++c) out.push_back(i < palette.size() ? palette[i][c] : 0);
    }
    out.push_back(0x2C);
    for (const unsigned v : {frame.left, frame.top, frame.width, frame.height}) put_le16(out, v);
    // This sets the flag alone: the rows are not reordered here, so the codes must already follow
    // the interlaced row order when it is set.
    out.push_back(frame.interlaced ? 0x40 : 0);
    out.push_back(static_cast<std::uint8_t>(frame.min_code_size));
    // With no codes the loop writes no sub-block, and the image data is just the zero-length
    // terminator added after it.
    for (std::size_t at = 0; at < frame.codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, frame.codes.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), frame.codes.begin() + static_cast<std::ptrdiff_t>(at),
                   frame.codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.insert(out.end(), {0, 0x3B});
    return out;
}

// The first frame's indices as giflib decodes them; empty when it refuses the file.
Bytes giflib_indices(const Bytes& gif_file) {
    test::GifMemoryReader reader{gif_file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, test::read_gif_from_memory, &error);
    if (gif == nullptr) return {};
    Bytes out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        // The pixels belong to giflib and go away with DGifCloseFile, so they are copied out
        // before the close.
        out.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
    }
    DGifCloseFile(gif, &error);
    return out;
}

// A fixed seed gives the same indices in each run, and the raw generator output is specified by
// the standard, so a failure can be repeated elsewhere. colours must not be 0 and should not
// exceed 256.
Bytes random_indices(std::size_t count, unsigned colours, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& index : out) index = static_cast<std::uint8_t>(random() % colours);
    return out;
}

// A palette of distinct colours.
Palette distinct_palette(unsigned count) {
    Palette out;
    for (unsigned i = 0; i < count; ++i) {
        out.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7 + 3)});
    }
    return out;
}

// The RGBA a frame of `indices` shows on a screen, worked out pixel by pixel:
// off the frame or transparent is 0, 0, 0, 0.
Bytes expected_screen(unsigned screen_width, unsigned screen_height, const Palette& palette, unsigned left,
                      unsigned top, unsigned width, unsigned height, const Bytes& indices, int transparent_index) {
    // Starting from zeros means that pixels the loop skips are already in their expected
    // transparent state.
    Bytes out(std::size_t(screen_width) * screen_height * 4, 0);
    for (unsigned y = 0; y < screen_height; ++y) {
        for (unsigned x = 0; x < screen_width; ++x) {
            if (x < left || y < top || x >= left + width || y >= top + height) continue;
            // indices are in plain top-to-bottom row order, also for interlaced frames. The row
            // stride is the frame's width, not the screen's, so clipped columns are still stepped
            // over.
            const std::uint8_t index = indices[std::size_t(y - top) * width + (x - left)];
            // Passing -1 turns transparency off, since an 8-bit index cannot equal it.
            if (index == transparent_index) continue;
            std::uint8_t* pixel = &out[(std::size_t(y) * screen_width + x) * 4];
            for (unsigned c = 0; c < 3; ++c) pixel[c] = palette[index][c];
            pixel[3] = 255;
        }
    }
    return out;
}

// Uses EXPECT because ASSERT macros need a function returning void. After a failure the caller
// gets an empty image, so its own size or pixel comparison fails too instead of touching a missing
// value.
DecodedImage decode_ok(std::span<const std::uint8_t> gif) {
    auto decoded = decode_image_bytes(gif, ImageFormat::Gif);
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    if (!decoded.ok()) return {};
    EXPECT_EQ(decoded.value().image.layout, ChannelLayout::Rgba);
    EXPECT_EQ(decoded.value().image.bit_depth, 8);
    return std::move(decoded).value().image;
}

// --- the test suite's reference frames ---------------------------------------

struct SuiteCase {
    const char* gif;
    const char* reference;  // PNG of the expected frame
};

class GifSuiteFrame : public testing::TestWithParam<SuiteCase> {};

TEST_P(GifSuiteFrame, DecodesToTheReferenceFrame) {
    const SuiteCase& c = GetParam();
    const auto reference = test::decode_with_libpng(test::fixture(std::string("gif/") + c.reference));
    ASSERT_TRUE(reference.ok) << reference.error;
    const DecodedImage image = decode_ok(test::fixture(std::string("gif/") + c.gif));
    ASSERT_EQ(image.width, reference.width);
    ASSERT_EQ(image.height, reference.height);
    ASSERT_EQ(image.pixels.size(), reference.rgba16.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // The reference has 16 bits per sample and the decoder 8, so the high byte is compared.
        // The size check above keeps both indices in range.
        ASSERT_EQ(image.pixels[i], reference.rgba16[i] >> 8) << "sample " << i;
    }
}

// googletest accepts letters, digits and underscores in these names and wants them unique:
// "4095-codes.gif" becomes "4095_codes". The GIF gives the name because two cases share one
// reference PNG.
std::string suite_case_name(const testing::TestParamInfo<SuiteCase>& param) {
    std::string name = param.param.gif;
    name = name.substr(0, name.find('.'));
    for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(GifDecode, GifSuiteFrame,
                         testing::Values(SuiteCase{"4095-codes.gif", "random-image.png"},
                                         SuiteCase{"max-codes.gif", "random-image.png"},
                                         SuiteCase{"image-overlap-bg.gif", "image-overlap-bg.png"},
                                         SuiteCase{"interlace.gif", "all-reds.png"}),
                         suite_case_name);

// --- a full LZW table without a clear code -------------------------------------

TEST(GifDecode, FullLzwTableWithoutClearCodeKeepsDecodingAt12Bits) {
    // The two sizes start with different room in the table: 4090 free codes for size 2 and 3838
    // for size 8. Random indices compress badly, so 40,000 pixels fill it with many codes to
    // spare.
    for (const unsigned min_code_size : {2u, 8u}) {
        SCOPED_TRACE("min code size " + std::to_string(min_code_size));
        const unsigned colours = 1u << min_code_size;
        const Palette palette = distinct_palette(colours);
        const unsigned width = 200, height = 200;
        const Bytes indices = random_indices(std::size_t(width) * height, colours, min_code_size);
        const Bytes expected = expected_screen(width, height, palette, 0, 0, width, height, indices, -1);

        // With a clear at every full table giflib reads the stream: the encoder is right.
        const LzwStream cleared = lzw_stream(indices, min_code_size, true);
        const Bytes cleared_gif = raw_gif(width, height, palette, {0, 0, width, height, false, min_code_size, cleared.codes});
        ASSERT_EQ(giflib_indices(cleared_gif), indices);
        EXPECT_EQ(decode_ok(cleared_gif).pixels, expected);

        const LzwStream kept = lzw_stream(indices, min_code_size, false);
        // Guards the test itself: a stream that hardly passed the full table would let the next
        // comparison succeed without exercising the 12-bit case.
        ASSERT_GT(kept.codes_at_full_table, 1000);
        const DecodedImage image = decode_ok(raw_gif(width, height, palette, {0, 0, width, height, false, min_code_size, kept.codes}));
        EXPECT_EQ(image.pixels, expected);
    }
}

// --- frames and the logical screen ------------------------------------------------

struct ScreenCase {
    // The picture size is the size the decoded image must have. It equals the screen's, except
    // that when either screen dimension is 0 both come from the frame: offset 1, 2 with size 3 × 2
    // gives 4 × 4.
    const char* name;
    unsigned screen_width, screen_height;
    unsigned left, top, width, height;
    bool interlaced;
    unsigned picture_width, picture_height;
};

TEST(GifDecode, FramesAreClippedToTheLogicalScreen) {
    const Palette palette = distinct_palette(4);
    const ScreenCase cases[] = {
        {"4x4 frame on a 2x2 screen", 2, 2, 0, 0, 4, 4, false, 2, 2},
        {"32x32 frame one column right on 32x32", 32, 32, 1, 0, 32, 32, false, 32, 32},
        {"interlaced frame reaching past two edges", 10, 7, 6, 3, 8, 9, true, 10, 7},
        {"frame wholly off the screen", 2, 2, 3, 3, 2, 2, false, 2, 2},
        {"frame inside the screen", 9, 8, 2, 1, 5, 6, true, 9, 8},
        // A screen without area: the smallest screen holding the frame.
        {"0x0 screen", 0, 0, 1, 2, 3, 2, false, 4, 4},
        {"0x5 screen", 0, 5, 0, 0, 3, 2, false, 3, 2},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed depends on the frame's width and offset, so the pixels vary between cases while
        // staying repeatable. Index 3 is transparent, which leaves holes inside the frame as well
        // as around it.
        const Bytes indices = random_indices(std::size_t(c.width) * c.height, 4, c.width * 31 + c.left);
        const int transparent = 3;
        const test::GifFrame frame{int(c.left), int(c.top), int(c.width), int(c.height), indices, transparent,
                                   c.interlaced};
        const Bytes gif = test::gif_bytes(int(c.screen_width), int(c.screen_height), palette, {frame});
        ASSERT_FALSE(gif.empty());
        const DecodedImage image = decode_ok(gif);
        ASSERT_EQ(image.width, c.picture_width);
        ASSERT_EQ(image.height, c.picture_height);
        EXPECT_EQ(image.pixels, expected_screen(c.picture_width, c.picture_height, palette, c.left, c.top, c.width,
                                                c.height, indices, transparent));
    }
}

// Runs the same oversized frame through the whole conversion, checking that the written PNG takes
// the 2 × 2 screen size and not the frame's 4 × 4.
TEST(GifDecode, FrameLargerThanTheScreenConvertsAtScreenSize) {
    test::ScratchDir dir;
    const Palette palette = distinct_palette(4);
    const Bytes indices = random_indices(16, 4, 5);
    const auto input = dir / "big-frame.gif";
    test::write_bytes(input, test::gif_bytes(2, 2, palette, {test::GifFrame{0, 0, 4, 4, indices, -1, false}}));
    BatchSettings settings;
    settings.output_format = OutputFormat::Png;
    const FileOutcome outcome = optimize_file(input, settings);
    ASSERT_TRUE(outcome.result.success) << outcome.result.error.value_or("");
    const auto png = test::decode_with_libpng(test::read_bytes(outcome.result.output_path));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 2u);
}

// --- damaged files ------------------------------------------------------------------

TEST(GifDecode, DamagedFilesFailWithTheirReason) {
    const Palette palette = distinct_palette(4);
    const Bytes indices = random_indices(64, 4, 9);
    // The undamaged base for the cases below: 13 bytes of header and screen descriptor, 12 of
    // colour table, then the 10-byte image descriptor. The cut positions are counted from this
    // layout, so 30 ends five bytes into the image descriptor.
    const Bytes good = raw_gif(8, 8, palette, {0, 0, 8, 8, false, 2, lzw_stream(indices, 2, true).codes});
    // Shows that the base file is readable, so a failure below comes from the damage done to it.
    ASSERT_EQ(giflib_indices(good), indices);
    const auto cut = [&](std::size_t keep) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(keep)); };
    // One fixed width is enough here because these streams are too short to reach the first
    // widening.
    const auto codes = [](std::initializer_list<std::uint32_t> list, unsigned bits) {
        CodePacker packer;
        for (const std::uint32_t code : list) packer.put(code, bits);
        return packer.bytes();
    };
    Bytes unknown_record = good;
    // Overwrites the trailer, so the fault comes after a complete first image. The file must still
    // be refused, as must one with no trailer or with a second image cut short.
    unknown_record.back() = 0x99;
    Bytes second_image_cut = cut(good.size() - 1);
    const Bytes second_image = {0x2C, 0, 0};  // the start of another image descriptor
    second_image_cut.insert(second_image_cut.end(), second_image.begin(), second_image.end());

    const std::string truncated = "データが途中で切れている";
    const std::string damaged = "データが壊れている";
    // The reason is compared as a whole string, so a file that is refused with the wrong
    // explanation fails as well.
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"three bytes", cut(3), truncated},
        {"cut in the screen descriptor", cut(10), truncated},
        {"cut in the colour table", cut(16), truncated},
        {"cut in the image descriptor", cut(13 + 12 + 5), truncated},
        {"cut in the image data", cut(good.size() - 6), truncated},
        {"no trailer", cut(good.size() - 1), truncated},
        // Two of 64 pixels, then the end code.
        {"end code before the last pixel", raw_gif(8, 8, palette, {0, 0, 8, 8, false, 2, codes({4, 0, 1, 5}, 3)}),
         truncated},
        {"PNG bytes", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, "GIFではない"},
        {"GIX", {'G', 'I', 'X'}, "GIFではない"},
        {"no image", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6, 0x3B}, "画像がない"},
        // After clear (4) the next free code is 6: code 7 is not in the table.
        {"code past the table", raw_gif(8, 8, palette, {0, 0, 8, 8, false, 2, codes({4, 1, 7, 5}, 3)}), damaged},
        {"code after a clear that is not a root", raw_gif(8, 8, palette, {0, 0, 8, 8, false, 2, codes({4, 6}, 3)}),
         damaged},
        {"code size 12", raw_gif(8, 8, palette, {0, 0, 8, 8, false, 12, {0}}), damaged},
        {"code size 0", raw_gif(8, 8, palette, {0, 0, 8, 8, false, 0, {0}}), damaged},
        {"unknown record", unknown_record, damaged},
        {"second image cut short", second_image_cut, truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_image_bytes(c.bytes, ImageFormat::Gif);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.reason);
    }
}

TEST(GifDecode, TheLimitHoldsForTheScreenAndForAFrameOffIt) {
    const Palette palette = distinct_palette(4);
    // A 33 × 33 screen needs 4356 bytes and is just over. The frames carry no image data at all,
    // so getting the limit's message shows that the size is checked before missing data is
    // reported.
    const DecodeLimits limits{4096};  // 32 × 32 RGBA
    const auto decode = [&](unsigned screen, unsigned frame_width, unsigned frame_height) {
        return decode_image_bytes(raw_gif(screen, screen, palette,
                                          {0, 0, frame_width, frame_height, false, 2, {}}),
                                  ImageFormat::Gif, limits);
    };
    // Builds the expected text with the decoder's own helper, so the test pins which dimensions
    // are reported and not the wording. The 65535 × 65535 frame needs 17,179,344,900 bytes as
    // RGBA, more than 32 bits can hold.
    const auto over = [&](std::uint64_t w, std::uint64_t h) {
        return decode_detail::over_limit_error(w, h, limits.max_image_bytes).text;
    };
    const auto screen = decode(33, 1, 1);
    ASSERT_FALSE(screen.ok());
    EXPECT_EQ(screen.error(), over(33, 33));
    // The frame's pixels are decoded even where the screen drops them.
    const auto frame = decode(2, 65535, 65535);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error(), over(65535, 65535));
}

}  // namespace
}  // namespace pixlane
