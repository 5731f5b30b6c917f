// A photo's EXIF through re-encoding: carried into the JPEG, PNG or WebP
// written, made true for the upright pixels, then filtered by the metadata
// mode; a hostile block is dropped while the image still succeeds; and the
// carried block is the only difference it makes to the file. Real files
// through optimize_file, read back with exiv2 and the system decoders.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <array>
#include <map>
#include <string>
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
using test::ScratchDir;

// Two flat 16 x 16 blocks side by side (flat blocks survive JPEG).
constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 16;
constexpr std::array<std::uint8_t, 3> kLeft = {220, 30, 30};
constexpr std::array<std::uint8_t, 3> kRight = {40, 50, 210};
constexpr const char* kCaptureDate = "2024:07:01 09:30:15";

DecodedImage two_blocks() {
    DecodedImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.layout = ChannelLayout::Rgb;
    image.pixels.reserve(std::size_t{kWidth} * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const auto& colour = x < kWidth / 2 ? kLeft : kRight;
            image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
        }
    }
    return image;
}

std::string extension(ImageFormat format) { return "." + std::string(write_extension(format)); }

std::string format_name(ImageFormat format) { return std::string(write_extension(format)); }

OutputFormat output_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg: return OutputFormat::Jpeg;
        case ImageFormat::Png: return OutputFormat::Png;
        default: return OutputFormat::Webp;
    }
}

// The image as a file of `format` carrying `exif` (a TIFF block; none when empty).
Bytes input_file(ImageFormat format, const Bytes& exif) {
    const DecodedImage image = two_blocks();
    switch (format) {
        case ImageFormat::Jpeg: {
            const Bytes jpeg = test::jpeg_bytes(image, 100);
            return exif.empty() ? jpeg : test::with_jpeg_segment(jpeg, 0xE1, test::exif_app1(exif));
        }
        case ImageFormat::Png: {
            const Bytes png = test::png_bytes(image);
            return exif.empty() ? png : test::with_png_metadata(png, exif, {});
        }
        default: {
            const Bytes webp = test::webp_lossless_bytes(image);
            return exif.empty() ? webp : test::with_webp_metadata(webp, exif, {});
        }
    }
}

Bytes block_of(const Exiv2::ExifData& data, Exiv2::ByteOrder order) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, nullptr, 0, order, data);
    return Bytes(blob.begin(), blob.end());
}

// What a camera writes: identity, dates, GPS, the stored size, Orientation 6
// (turn 90 degrees clockwise to view), a maker note and a JPEG thumbnail.
Exiv2::ExifData camera_exif() {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Kestrel";
    d["Exif.Image.Model"] = "K-1 Mark II";
    d["Exif.Image.ImageWidth"] = std::uint32_t{kWidth};
    d["Exif.Image.ImageLength"] = std::uint32_t{kHeight};
    d["Exif.Image.Orientation"] = std::uint16_t{6};
    d["Exif.Image.DateTime"] = "2024:07:02 18:00:00";
    d["Exif.Photo.DateTimeOriginal"] = kCaptureDate;
    d["Exif.Photo.PixelXDimension"] = std::uint16_t{kWidth};
    d["Exif.Photo.PixelYDimension"] = std::uint16_t{kHeight};
    Exiv2::DataValue maker_note(Exiv2::undefined);
    maker_note.read(reinterpret_cast<const Exiv2::byte*>("KESTREL\0\x01\x02\x03\x04"), 12, Exiv2::invalidByteOrder);
    d.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &maker_note);
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    latitude.read("35/1 39/1 29/1");
    d["Exif.GPSInfo.GPSLatitude"] = latitude;
    // Noise compresses badly: the thumbnail also makes the input the larger file.
    const Bytes thumbnail = test::jpeg_bytes(test::noise_image(48, 48, ChannelLayout::Rgb, 8, 7), 95);
    Exiv2::ExifThumb(d).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    return d;
}

BatchSettings settings(OutputFormat output, MetadataMode mode) {
    BatchSettings s;
    s.quality = Quality::mid();
    s.output_format = output;
    s.metadata = mode;
    return s;
}

bool has_key_starting(const std::map<std::string, std::string>& tags, const std::string& prefix) {
    for (const auto& [key, value] : tags) {
        if (key.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string value_of(const std::map<std::string, std::string>& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? "(absent)" : it->second;
}

// --- what each mode leaves of a carried camera block ------------------------

struct ModeCase {
    MetadataMode mode;
    const char* name;
    bool dates;
    bool camera;  // Make, Model
    bool gps;
    bool geometry;  // Orientation and the size tags
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

constexpr ModeCase kModes[] = {
    {MetadataMode::KeepAll, "KeepAll", true, true, true, true},
    {MetadataMode::StripGpsAndCamera, "StripGpsAndCamera", true, false, false, true},
    {MetadataMode::KeepDateOnly, "KeepDateOnly", true, false, false, false},
    {MetadataMode::StripAll, "StripAll", false, false, false, false},
};

class ExifCarry : public ::testing::TestWithParam<std::tuple<ImageFormat, ModeCase>> {};

TEST_P(ExifCarry, PhotoKeepsWhatTheModeKeepsAndItIsTrueForTheNewPixels) {
    const auto [format, c] = GetParam();
    ScratchDir dir;
    const auto path = dir / ("photo" + extension(format));
    test::write_bytes(path, input_file(format, block_of(camera_exif(), Exiv2::bigEndian)));
    const auto before = test::exiv2_exif(path);
    ASSERT_EQ(value_of(before, "Exif.Image.Orientation"), "6");  // the fixture is what it claims
    ASSERT_TRUE(has_key_starting(before, "Exif.Thumbnail.JPEGInterchangeFormat"));
    ASSERT_TRUE(before.count("Exif.Photo.MakerNote"));

    const FileOutcome o = optimize_file(path, settings(OutputFormat::Original, c.mode));
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    ASSERT_FALSE(o.result.skipped_no_benefit);
    // The figures are the file as the metadata step left it.
    EXPECT_EQ(o.result.after_size, std::filesystem::file_size(path));
    EXPECT_EQ(o.row.size_after, std::filesystem::file_size(path));
    const auto tags = test::exiv2_exif(path);

    EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeOriginal"), c.dates ? kCaptureDate : "(absent)");
    EXPECT_EQ(tags.count("Exif.Image.Make") + tags.count("Exif.Image.Model"), c.camera ? 2u : 0u);
    EXPECT_EQ(has_key_starting(tags, "Exif.GPSInfo."), c.gps);
    // Upright pixels of 16 x 32 now; the tags say so or are gone.
    EXPECT_EQ(value_of(tags, "Exif.Image.Orientation"), c.geometry ? "1" : "(absent)");
    EXPECT_EQ(value_of(tags, "Exif.Image.ImageWidth"), c.geometry ? "16" : "(absent)");
    EXPECT_EQ(value_of(tags, "Exif.Image.ImageLength"), c.geometry ? "32" : "(absent)");
    EXPECT_EQ(value_of(tags, "Exif.Photo.PixelXDimension"), c.geometry ? "16" : "(absent)");
    EXPECT_EQ(value_of(tags, "Exif.Photo.PixelYDimension"), c.geometry ? "32" : "(absent)");
    EXPECT_FALSE(has_key_starting(tags, "Exif.Thumbnail."));
    EXPECT_FALSE(tags.count("Exif.Photo.MakerNote"));
    if (c.mode == MetadataMode::StripAll) {
        EXPECT_TRUE(tags.empty());
    }

    const test::Rgba8 out = test::decode_rgba8(test::read_bytes(path));
    ASSERT_EQ(out.width, kHeight);
    ASSERT_EQ(out.height, kWidth);
    const int tolerance = format == ImageFormat::Jpeg ? 12 : 0;
    const auto at = [&](std::uint32_t x, std::uint32_t y, unsigned ch) {
        return static_cast<int>(out.pixels[(std::size_t{y} * out.width + x) * 4 + ch]);
    };
    for (unsigned ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(at(8, 8, ch), kLeft[ch], tolerance) << "top half, channel " << ch;
        EXPECT_NEAR(at(8, 24, ch), kRight[ch], tolerance) << "bottom half, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(OutputsAndModes, ExifCarry,
                         ::testing::Combine(::testing::Values(ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Webp),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto& p) {
                             return format_name(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

// --- hostile blocks -----------------------------------------------------------

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where the value field of IFD0's entry `tag` sits in a little-endian block.
std::size_t ifd0_value_at(const Bytes& block, std::uint16_t tag) {
    const std::size_t ifd = le32(block, 4);
    const std::size_t count = block[ifd] | (block[ifd + 1] << 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * 12;
        if ((block[entry] | (block[entry + 1] << 8)) == tag) return entry + 8;
    }
    throw std::logic_error("no such IFD0 entry");
}

Exiv2::ExifData small_camera_exif() {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Kestrel";
    d["Exif.Image.DateTime"] = "2024:07:02 18:00:00";
    d["Exif.Photo.DateTimeOriginal"] = kCaptureDate;
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    return d;
}

struct HostileCase {
    const char* name;
    Bytes block;
    bool carried;  // the one sound block, to show the others would have been
};

std::vector<HostileCase> hostile_cases() {
    const Bytes sound = block_of(small_camera_exif(), Exiv2::littleEndian);
    std::vector<HostileCase> cases = {{"sound", sound, true}};
    auto patched = [&](const char* name, std::uint16_t tag, std::uint32_t value) {
        Bytes b = sound;
        put_le32(b, ifd0_value_at(b, tag), value);
        cases.push_back({name, std::move(b), false});
    };
    Bytes ifd0_outside = sound;
    put_le32(ifd0_outside, 4, 0xFFFFFF00u);
    cases.push_back({"ifd0_outside", std::move(ifd0_outside), false});
    patched("value_outside", 0x0132, 0xFFFFFFF0u);  // DateTime's 20 characters
    patched("exif_ifd_loops_to_ifd0", 0x8769, le32(sound, 4));
    patched("gps_ifd_just_outside", 0x8825, static_cast<std::uint32_t>(sound.size()) + 2);
    cases.push_back(
        {"cut_short", Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() * 2 / 3)), false});
    // Sound, but more than one JPEG APP1 segment holds (exiv2 will not write
    // such a block, so the bulk is an unreferenced tail).
    Bytes big = sound;
    big.resize(70000, 0);
    cases.push_back({"over_64_kib", std::move(big), false});
    return cases;
}

struct Conversion {
    ImageFormat input;
    ImageFormat output;
};

class ExifCarryHostile : public ::testing::TestWithParam<Conversion> {};

// A conversion writes its output whatever its size, so what the output
// carries is always the encoder's doing.
TEST_P(ExifCarryHostile, BlockIsDroppedAndTheImageSucceeds) {
    const Conversion c = GetParam();
    for (const HostileCase& h : hostile_cases()) {
        if (c.input == ImageFormat::Jpeg && h.block.size() > 65527) continue;  // no APP1 holds it
        SCOPED_TRACE(h.name);
        ScratchDir dir;
        const auto path = dir / ("in" + extension(c.input));
        test::write_bytes(path, input_file(c.input, h.block));
        const FileOutcome o = optimize_file(path, settings(output_of(c.output), MetadataMode::KeepAll));
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        ASSERT_NE(o.result.output_path, path);
        const auto tags = test::exiv2_exif(o.result.output_path);
        if (h.carried) {
            EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeOriginal"), kCaptureDate);
        } else {
            EXPECT_TRUE(tags.empty()) << tags.size() << " tags, the first " << tags.begin()->first;
        }
        EXPECT_EQ(test::decode_rgba8(test::read_bytes(o.result.output_path)).width, kWidth);
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, ExifCarryHostile,
                         ::testing::Values(Conversion{ImageFormat::Jpeg, ImageFormat::Webp},
                                           Conversion{ImageFormat::Png, ImageFormat::Jpeg},
                                           Conversion{ImageFormat::Webp, ImageFormat::Png}),
                         [](const auto& p) {
                             return format_name(p.param.input) + "_to_" + format_name(p.param.output);
                         });

// --- the carried block is the only difference -------------------------------

// The JPEG without its APP1 segments.
Bytes without_app1(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != 0xDA) {
        const std::size_t end = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
        if (jpeg[pos + 1] != 0xE1)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
    return out;
}

// The PNG without its eXIf chunk.
Bytes without_exif_chunk(const Bytes& png) {
    Bytes out(png.begin(), png.begin() + 8);
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t end =
            pos + 12 + ((std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3]);
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                        png.begin() + static_cast<std::ptrdiff_t>(pos + 8)) != "eXIf") {
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                       png.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
    }
    return out;
}

class ExifCarryLayout : public ::testing::TestWithParam<ImageFormat> {};

// The same pixels converted with and without EXIF: the output of the file
// without it is the plain file (no EXIF segment, the simple WebP form), and
// the block adds exactly its segment or chunk, where readers expect it.
TEST_P(ExifCarryLayout, ExifIsTheOnlyDifference) {
    const ImageFormat output = GetParam();
    const ImageFormat input = output == ImageFormat::Jpeg ? ImageFormat::Png : ImageFormat::Jpeg;
    ScratchDir with_dir, without_dir;
    const auto with_path = with_dir / ("a" + extension(input));
    const auto without_path = without_dir / ("a" + extension(input));
    test::write_bytes(with_path, input_file(input, block_of(small_camera_exif(), Exiv2::littleEndian)));
    test::write_bytes(without_path, input_file(input, {}));
    const FileOutcome with_outcome = optimize_file(with_path, settings(output_of(output), MetadataMode::KeepAll));
    const FileOutcome without_outcome = optimize_file(without_path, settings(output_of(output), MetadataMode::KeepAll));
    ASSERT_TRUE(with_outcome.result.success && without_outcome.result.success);
    ASSERT_EQ(value_of(test::exiv2_exif(with_outcome.result.output_path), "Exif.Photo.DateTimeOriginal"), kCaptureDate);
    const Bytes with = test::read_bytes(with_outcome.result.output_path);
    const Bytes without = test::read_bytes(without_outcome.result.output_path);

    switch (output) {
        case ImageFormat::Jpeg: {
            std::vector<std::uint8_t> markers;
            for (const test::JpegSegment& s : test::jpeg_header_segments(with)) markers.push_back(s.marker);
            const std::vector<std::uint8_t> expected = {0xD8, 0xE0, 0xE1, 0xC0, 0xDB, 0xDB,
                                                        0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
            EXPECT_EQ(markers, expected);
            EXPECT_EQ(without_app1(with), without);
            EXPECT_EQ(without_app1(without), without);
            break;
        }
        case ImageFormat::Png: {
            const std::vector<std::string> names = test::chunk_names(with);
            const auto exif = std::find(names.begin(), names.end(), "eXIf");
            ASSERT_NE(exif, names.end());
            EXPECT_LT(exif - names.begin(), std::find(names.begin(), names.end(), "IDAT") - names.begin());
            EXPECT_EQ(without_exif_chunk(with), without);
            EXPECT_EQ(without_exif_chunk(without), without);
            break;
        }
        default: {
            // A photo converted at a lossy preset: VP8.
            const std::vector<Bytes> image = test::webp_chunks(with, "VP8 ");
            ASSERT_EQ(image.size(), 1u);
            ASSERT_EQ(test::webp_chunks(with, "EXIF").size(), 1u);
            // VP8X (the EXIF flag, the canvas), VP8, EXIF; the RIFF size counts them all.
            ASSERT_GE(with.size(), 30u);
            EXPECT_EQ(std::string(with.begin() + 12, with.begin() + 16), "VP8X");
            EXPECT_EQ(with[20], 0x08);
            EXPECT_EQ(with[24] | (with[25] << 8) | (with[26] << 16), static_cast<int>(kWidth - 1));
            EXPECT_EQ(with[27] | (with[28] << 8) | (with[29] << 16), static_cast<int>(kHeight - 1));
            EXPECT_EQ(std::size_t{le32(with, 4)} + 8, with.size());
            EXPECT_EQ(Bytes(with.begin() + 30, with.begin() + 30 + static_cast<std::ptrdiff_t>(image[0].size())),
                      image[0]);
            // Without EXIF: RIFF, WEBP and the same VP8 chunk, nothing else.
            Bytes simple = {'R', 'I', 'F', 'F'};
            const auto riff_size = static_cast<std::uint32_t>(4 + image[0].size());
            for (int i = 0; i < 4; ++i) simple.push_back(static_cast<std::uint8_t>(riff_size >> (8 * i)));
            simple.insert(simple.end(), {'W', 'E', 'B', 'P'});
            simple.insert(simple.end(), image[0].begin(), image[0].end());
            EXPECT_EQ(without, simple);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ExifCarryLayout,
                         ::testing::Values(ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Webp),
                         [](const auto& p) { return format_name(p.param); });

// The Very High road optimizes a PNG losslessly: its pixels stay as they
// are stored, so of the EXIF only an Orientation other than 1 stays, the one
// tag a viewer needs to show them the right way up, whatever the mode.
class ExifCarryVeryHigh : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ExifCarryVeryHigh, PngRoadKeepsOnlyTheOrientationThePixelsNeed) {
    const ModeCase& c = GetParam();
    for (const bool turned : {true, false}) {
        SCOPED_TRACE(turned ? "Orientation 6" : "no Orientation");
        ScratchDir dir;
        const auto path = dir / "a.png";
        const Bytes exif = turned ? block_of(camera_exif(), Exiv2::bigEndian)
                                  : block_of(small_camera_exif(), Exiv2::littleEndian);
        const Bytes input = input_file(ImageFormat::Png, exif);
        test::write_bytes(path, input);
        BatchSettings s = settings(OutputFormat::Original, c.mode);
        s.quality = Quality::very_high();
        const FileOutcome o = optimize_file(path, s);
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        ASSERT_FALSE(o.result.skipped_no_benefit);
        const auto tags = test::exiv2_exif(path);
        if (turned) {
            EXPECT_EQ(tags, (std::map<std::string, std::string>{{"Exif.Image.Orientation", "6"}}));
        } else {
            EXPECT_TRUE(tags.empty());
        }
        const Bytes output = test::read_bytes(path);
        const test::LibpngImage got = test::decode_with_libpng(output);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.rgba16, test::decode_with_libpng(input).rgba16);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ExifCarryVeryHigh, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pixlane
