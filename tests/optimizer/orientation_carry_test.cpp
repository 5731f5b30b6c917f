// An Orientation tag stored in whatever integer type a writer chose, through
// re-encoding: the pixels are turned exactly when a viewer would turn them,
// and the written tag says 1 only then. A JPEG, PNG and WebP photo through
// optimize_file, the output decoded by the system libraries and its EXIF
// read by the small TIFF walk below, independent of the program's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "optimizer/image_format.h"
#include "optimizer/pipeline.h"
#include "support/exif_fixtures.h"
#include "support/image_metadata.h"
#include "support/png_testing.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;

// Two 32 x 32 blocks side by side, each one colour under a fine grain: the
// grain makes a quality-100 JPEG large enough for a lower quality to beat,
// and averages out over a few pixels.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;
constexpr std::uint32_t kBlock = 32;
constexpr std::array<std::uint8_t, 3> kLeft = {220, 30, 30};
constexpr std::array<std::uint8_t, 3> kRight = {40, 50, 210};
constexpr const char* kDate = "2024:07:01 09:30:15";

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSByte = 6, kSShort = 8, kSLong = 9;

DecodedImage two_blocks() {
    DecodedImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.layout = ChannelLayout::Rgb;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const auto& colour = x < kBlock ? kLeft : kRight;
            const int grain = static_cast<int>((x * 7 + y * 13) % 5) * 3 - 6;  // -6 to 6
            for (std::uint8_t c : colour) image.pixels.push_back(static_cast<std::uint8_t>(c + grain));
        }
    }
    return image;
}

// One IFD0 entry as read from a block: the first value of up to four bytes
// (the only kind the cases store), as an unsigned number.
struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t first = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
        return os << "{type " << e.type << ", count " << e.count << ", first " << e.first << "}";
    }
};

std::uint32_t type_bytes(std::uint16_t type) {
    return type == kShort || type == kSShort ? 2 : type == kLong || type == kSLong ? 4 : 1;
}

struct Writer {
    bool big_endian;
    Bytes out;

    void put(std::uint32_t v, std::uint32_t bytes) {
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const std::uint32_t shift = 8 * (big_endian ? bytes - 1 - i : i);
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
};

// IFD0 holding the Orientation entries given (each value in the first bytes
// of its field) and DateTime, in either byte order.
Bytes orientation_block(const std::vector<Entry>& orientations, bool big_endian) {
    Writer w{big_endian, {}};
    w.out = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    w.put(42, 2);
    w.put(8, 4);
    const auto entries = static_cast<std::uint32_t>(orientations.size() + 1);
    const std::uint32_t date_at = 8 + 2 + entries * 12 + 4;
    w.put(entries, 2);
    for (const Entry& e : orientations) {
        w.put(0x0112, 2);
        w.put(e.type, 2);
        w.put(e.count, 4);
        const std::uint32_t bytes = type_bytes(e.type);
        w.put(e.first, bytes);
        w.put(0, 4 - bytes);
    }
    w.put(0x0132, 2);  // DateTime, ASCII 20 after the IFD
    w.put(kAscii, 2);
    w.put(20, 4);
    w.put(date_at, 4);
    w.put(0, 4);  // no next IFD
    w.out.insert(w.out.end(), kDate, kDate + 20);
    return w.out;
}

// IFD0's Orientation entries in a TIFF block, read on their own terms.
std::vector<Entry> orientation_entries(const Bytes& block) {
    if (block.size() < 8) return {};
    const bool big = block[0] == 'M';
    const auto get = [&](std::size_t at, std::uint32_t bytes) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const std::uint32_t b = block.at(at + (big ? i : bytes - 1 - i));
            v = v << 8 | b;
        }
        return v;
    };
    const std::size_t ifd = get(4, 4);
    std::vector<Entry> found;
    for (std::size_t i = 0, n = get(ifd, 2); i < n; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        if (get(at, 2) != 0x0112) continue;
        const auto type = static_cast<std::uint16_t>(get(at + 2, 2));
        const std::uint32_t count = get(at + 4, 4);
        EXPECT_LE(type_bytes(type) * count, 4u) << "the cases store no value outside the entry";
        found.push_back({type, count, get(at + 8, type_bytes(type))});
    }
    return found;
}

// The EXIF block a written file carries, the container's framing removed.
Bytes written_block(ImageFormat format, const Bytes& file) {
    switch (format) {
        case ImageFormat::Jpeg:
            for (const test::JpegSegment& s : test::jpeg_header_segments(file)) {
                if (s.marker == 0xE1 && s.payload.size() > 6) return Bytes(s.payload.begin() + 6, s.payload.end());
            }
            return {};
        case ImageFormat::Png: {
            const Bytes chunk = test::raw_chunk(file, "eXIf");
            return chunk.size() < 12 ? Bytes{} : Bytes(chunk.begin() + 8, chunk.end() - 4);
        }
        default: {
            const std::vector<Bytes> chunks = test::webp_chunks(file, "EXIF");
            if (chunks.empty() || chunks[0].size() < 8) return {};
            const Bytes& c = chunks[0];
            const std::size_t size = c[4] | (c[5] << 8) | (c[6] << 16) | (std::size_t{c[7]} << 24);
            return Bytes(c.begin() + 8, c.begin() + 8 + static_cast<std::ptrdiff_t>(std::min(size, c.size() - 8)));
        }
    }
}

Bytes input_file(ImageFormat format, const Bytes& exif) {
    const DecodedImage image = two_blocks();
    switch (format) {
        case ImageFormat::Jpeg:
            return test::with_jpeg_segment(test::jpeg_bytes(image, 100), 0xE1, test::exif_app1(exif));
        case ImageFormat::Png: return test::with_png_metadata(test::png_bytes(image), exif, {});
        // Lossy at 100: above the preset, so it is re-encoded.
        default: return test::with_webp_metadata(test::webp_lossy_bytes(image, 100), exif, {});
    }
}

struct OrientationCase {
    const char* name;
    bool big_endian;
    std::vector<Entry> stored;
    bool turned;                 // a viewer shows the source turned by 6
    std::vector<Entry> written;  // IFD0's Orientation entries afterwards
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

const Entry kUpright{kShort, 1, 1};

const OrientationCase kCases[] = {
    {"Short6", false, {{kShort, 1, 6}}, true, {kUpright}},
    {"Long6", false, {{kLong, 1, 6}}, true, {kUpright}},
    {"SignedLong6", false, {{kSLong, 1, 6}}, true, {kUpright}},
    {"SignedShort6", false, {{kSShort, 1, 6}}, true, {kUpright}},
    {"Byte6", false, {{kByte, 1, 6}}, true, {kUpright}},
    {"SignedByte6", false, {{kSByte, 1, 6}}, true, {kUpright}},
    {"BigEndianLong6", true, {{kLong, 1, 6}}, true, {kUpright}},
    {"BigEndianShort6Count2", true, {{kShort, 2, 6}}, true, {kUpright}},
    // Nothing a viewer turns by: the pixels stay, and so does the tag.
    {"Long0", false, {{kLong, 1, 0}}, false, {{kLong, 1, 0}}},
    {"Long9", false, {{kLong, 1, 9}}, false, {{kLong, 1, 9}}},
    {"BigEndianShort9", true, {{kShort, 1, 9}}, false, {{kShort, 1, 9}}},
    {"SignedShortMinus6", false, {{kSShort, 1, 0xFFFA}}, false, {{kSShort, 1, 0xFFFA}}},
    {"Ascii6", false, {{kAscii, 2, '6'}}, false, {{kAscii, 2, '6'}}},
    // The first entry counts; a second one is never written beside the answer.
    {"Long6ThenShort3", false, {{kLong, 1, 6}, {kShort, 1, 3}}, true, {kUpright}},
    {"AsciiThenShort6", false, {{kAscii, 2, '6'}, {kShort, 1, 6}}, false, {}},
};

std::string format_name(ImageFormat format) { return std::string(write_extension(format)); }

class OrientationCarry : public ::testing::TestWithParam<std::tuple<ImageFormat, OrientationCase>> {};

TEST_P(OrientationCarry, PixelsTurnExactlyWhenTheTagSaysSoAndTheWrittenTagAgrees) {
    const auto& [format, c] = GetParam();
    test::ScratchDir dir;
    const auto path = dir / ("photo." + format_name(format));
    const Bytes source_block = orientation_block(c.stored, c.big_endian);
    ASSERT_EQ(orientation_entries(source_block), c.stored);  // the fixture is what it claims
    test::write_bytes(path, input_file(format, source_block));

    BatchSettings s;
    s.quality = Quality::mid();
    s.output_format = OutputFormat::Original;
    s.metadata = MetadataMode::KeepAll;
    const FileOutcome o = optimize_file(path, s);
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    ASSERT_FALSE(o.result.skipped_no_benefit);
    const Bytes written = test::read_bytes(path);

    const Bytes block = written_block(format, written);
    ASSERT_FALSE(block.empty()) << "the EXIF block was not carried";
    EXPECT_EQ(orientation_entries(block), c.written);
    EXPECT_EQ(test::exiv2_exif(path)["Exif.Image.DateTime"], kDate);

    const test::Rgba8 out = test::decode_rgba8(written);
    ASSERT_EQ(out.width, c.turned ? kHeight : kWidth);
    ASSERT_EQ(out.height, c.turned ? kWidth : kHeight);
    // Turned clockwise, the left block is on top; as stored, on the left.
    // Each block's middle, averaged over 5 x 5 pixels.
    constexpr std::uint32_t kMiddle = kBlock / 2;
    const std::uint32_t second_x = c.turned ? kMiddle : kBlock + kMiddle;
    const std::uint32_t second_y = c.turned ? kBlock + kMiddle : kMiddle;
    const auto mean = [&](std::uint32_t cx, std::uint32_t cy, unsigned ch) {
        int sum = 0;
        for (std::uint32_t y = cy - 2; y <= cy + 2; ++y) {
            for (std::uint32_t x = cx - 2; x <= cx + 2; ++x)
                sum += out.pixels[(std::size_t{y} * out.width + x) * 4 + ch];
        }
        return sum / 25;
    };
    for (unsigned ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(mean(kMiddle, kMiddle, ch), kLeft[ch], 12) << "first block, channel " << ch;
        EXPECT_NEAR(mean(second_x, second_y, ch), kRight[ch], 12) << "second block, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(StoredTypes, OrientationCarry,
                         ::testing::Combine(::testing::Values(ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Webp),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& p) {
                             return format_name(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace pixlane
