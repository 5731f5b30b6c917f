/*
 * Builds small JPEG, PNG and WebP files, splices a TIFF block into the containers that can hold
 * EXIF, and reads pixels and tags back with library decoders. camera_exif fills the Exiv2 data,
 * block_of turns it into a bare TIFF block, and file_with_exif wraps that block as the container
 * needs. A test can compare decoded_pixels before and after a change, while exiv2_exif and
 * webp_chunks show which metadata the file holds.
 */
#include "support/exif_fixtures.h"

#include <exiv2/exiv2.hpp>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/png_testing.h"
#include "support/test_images.h"

namespace pixlane::test {

namespace {

constexpr std::uint32_t kWidth = 24;
constexpr std::uint32_t kHeight = 16;
// These bits are OR-ed into the first VP8X byte: alpha and XMP alone give 0x14, with ICC and EXIF
// added 0x3C.
constexpr std::uint8_t kVp8xIcc = 0x20;
constexpr std::uint8_t kVp8xAlpha = 0x10;
constexpr std::uint8_t kVp8xExif = 0x08;
constexpr std::uint8_t kVp8xXmp = 0x04;

// Lowest byte first: 23 in three bytes becomes 17 00 00. `bytes` must not exceed 4, the width of
// `v`.
void put_le(ExifBytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_webp_chunk(ExifBytes& out, const std::string& fourcc, const ExifBytes& payload) {
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    // The size field leaves out the padding byte: a 5-byte payload stores 5 but takes 8 + 5 + 1 =
    // 14 bytes.
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) out.push_back(0);
}

ExifBytes riff(const ExifBytes& body) {
    ExifBytes out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WEBP" and the body but not the 8 bytes before them.
    put_le(out, static_cast<std::uint32_t>(body.size() + 4), 4);
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ExifBytes lossless_webp() { return webp_lossless_bytes(gradient_image(kWidth, kHeight, ChannelLayout::Rgba)); }

// VP8X, [ICCP], VP8L, [EXIF], XMP: the order the extended format asks for.
ExifBytes extended_webp(bool icc, const ExifBytes* exif) {
    const ExifBytes simple = lossless_webp();
    // Skips "RIFF", the size and "WEBP" (12 bytes). What remains is the whole VP8L chunk with its
    // header and padding, so it is appended below as it is, not through put_webp_chunk.
    const ExifBytes vp8l_chunk(simple.begin() + 12, simple.end());
    ExifBytes vp8x;
    vp8x.push_back(static_cast<std::uint8_t>(kVp8xAlpha | kVp8xXmp | (icc ? kVp8xIcc : 0) | (exif ? kVp8xExif : 0)));
    put_le(vp8x, 0, 3);
    // The canvas fields hold the size minus one in 24 bits: 24 x 16 is stored as 23 and 15.
    put_le(vp8x, kWidth - 1, 3);
    put_le(vp8x, kHeight - 1, 3);
    ExifBytes body;
    put_webp_chunk(body, "VP8X", vp8x);
    if (icc) {
        // 131 is odd, so the chunk needs a padding byte, and it fits in the single low size byte
        // set below (0x83).
        ExifBytes profile(131);
        for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // An ICC profile starts with its own size (big-endian); readers check it.
        profile[0] = profile[1] = profile[2] = 0;
        profile[3] = static_cast<std::uint8_t>(profile.size());
        put_webp_chunk(body, "ICCP", profile);
    }
    body.insert(body.end(), vp8l_chunk.begin(), vp8l_chunk.end());
    if (exif) put_webp_chunk(body, "EXIF", *exif);
    put_webp_chunk(body, "XMP ", ExifBytes{'<', 'x', '/', '>', '\n'});
    return riff(body);
}

// No earlier block is passed in (null, 0), so Exiv2 encodes from nothing. The result begins at the
// TIFF header; file_with_exif adds the "Exif" prefix for JPEG.
ExifBytes block_of(const Exiv2::ExifData& data) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, nullptr, 0, Exiv2::bigEndian, data);
    return ExifBytes(blob.begin(), blob.end());
}

Exiv2::ExifData camera_exif() {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Canon";
    d["Exif.Image.Model"] = "EOS 5D";
    d["Exif.Image.Software"] = "Firmware 1.0";
    d["Exif.Image.DateTime"] = "2021:05:06 10:00:00";
    d["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    d["Exif.Photo.DateTimeOriginal"] = "2021:05:06 07:08:09";
    d["Exif.Photo.LensModel"] = "EF24-70mm f/2.8L";
    Exiv2::URationalValue lens;
    lens.read("24/1 70/1 28/10 28/10");
    d["Exif.Photo.LensSpecification"] = lens;
    d["Exif.Photo.CameraOwnerName"] = "Owner";
    d["Exif.Photo.BodySerialNumber"] = "123456";
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    latitude.read("35/1 39/1 29/1");
    d["Exif.GPSInfo.GPSLatitude"] = latitude;
    d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    Exiv2::URationalValue longitude;
    longitude.read("139/1 44/1 28/1");
    d["Exif.GPSInfo.GPSLongitude"] = longitude;
    d["Exif.GPSInfo.GPSAltitudeRef"] = Exiv2::byte(0);
    d["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(40, 1);
    d["Exif.Iop.InteroperabilityIndex"] = "R98";
    // The cast selects a 16-bit unsigned value; a plain 640 would be an int.
    d["Exif.Iop.RelatedImageWidth"] = std::uint16_t(640);
    return d;
}

}  // namespace

const char* fixture_name(ExifFixture fixture) {
    switch (fixture) {
        case ExifFixture::Jpeg: return "Jpeg";
        case ExifFixture::Png: return "Png";
        case ExifFixture::WebpLossless: return "WebpLossless";
        case ExifFixture::WebpLossy: return "WebpLossy";
        case ExifFixture::WebpExtended: return "WebpExtended";
        case ExifFixture::WebpIcc: return "WebpIcc";
    }
    // Reached only by a value outside the enumerators, since each of them has its case.
    return "?";
}

const char* fixture_extension(ExifFixture fixture) {
    switch (fixture) {
        case ExifFixture::Jpeg: return ".jpg";
        case ExifFixture::Png: return ".png";
        default: return ".webp";
    }
}

// Must agree with file_with_exif, which throws for these two kinds.
bool can_carry_exif(ExifFixture fixture) {
    return fixture != ExifFixture::WebpLossless && fixture != ExifFixture::WebpLossy;
}

ExifBytes plain_file(ExifFixture fixture) {
    switch (fixture) {
        case ExifFixture::Jpeg: return jpeg_bytes(gradient_image(kWidth, kHeight, ChannelLayout::Rgb), 90);
        case ExifFixture::Png: return png_bytes(gradient_image(kWidth, kHeight, ChannelLayout::Rgba));
        case ExifFixture::WebpLossless: return lossless_webp();
        case ExifFixture::WebpLossy: {
            const DecodedImage image = gradient_image(kWidth, kHeight, ChannelLayout::Rgb);
            std::uint8_t* out = nullptr;
            const std::size_t size =
                WebPEncodeRGB(image.pixels.data(), static_cast<int>(kWidth), static_cast<int>(kHeight),
                              static_cast<int>(image.bytes_per_row()), 80.0f, &out);
            // The buffer comes from libwebp's allocator, so it is copied and then given back with
            // WebPFree.
            ExifBytes bytes(out, out + size);
            WebPFree(out);
            return bytes;
        }
        case ExifFixture::WebpExtended: return extended_webp(false, nullptr);
        case ExifFixture::WebpIcc: return extended_webp(true, nullptr);
    }
    return {};
}

ExifBytes file_with_exif(ExifFixture fixture, const ExifBytes& tiff_block) {
    switch (fixture) {
        case ExifFixture::Jpeg: {
            ExifBytes file = plain_file(fixture);
            // libjpeg starts with SOI and its JFIF APP0; the APP1 goes after them.
            const std::size_t after_app0 = 4 + ((std::size_t{file[4]} << 8) | file[5]);
            // The segment length counts its own 2 bytes, the 6-byte prefix and the block, but not
            // the marker. A 100-byte block gives 108 in a 110-byte segment. The field has 16 bits,
            // so the block may be at most 65527 bytes.
            const std::size_t length = 2 + 6 + tiff_block.size();
            ExifBytes app1(4 + 6 + tiff_block.size(), 0);
            app1[0] = 0xFF;
            app1[1] = 0xE1;
            app1[2] = static_cast<std::uint8_t>(length >> 8);
            app1[3] = static_cast<std::uint8_t>(length);
            std::memcpy(app1.data() + 4, "Exif\0\0", 6);
            std::copy(tiff_block.begin(), tiff_block.end(), app1.begin() + 10);
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(after_app0), app1.begin(), app1.end());
            return file;
        }
        // PNG takes the bare TIFF block, without the "Exif" prefix of the JPEG case.
        case ExifFixture::Png:
            return test::with_chunks_after_header(plain_file(fixture), test::make_chunk("eXIf", tiff_block));
        case ExifFixture::WebpExtended: return extended_webp(false, &tiff_block);
        case ExifFixture::WebpIcc: return extended_webp(true, &tiff_block);
        default: throw std::logic_error("a simple WebP file carries no EXIF");
    }
}

ExifBytes camera_exif_block() { return block_of(camera_exif()); }

ExifBytes camera_exif_block_with_ifd1() {
    Exiv2::ExifData d = camera_exif();
    // The Thumbnail group is IFD1, so this one tag makes Exiv2 write a second directory.
    d["Exif.Thumbnail.XResolution"] = Exiv2::URational(72, 1);
    return block_of(d);
}

std::optional<std::vector<std::uint8_t>> decoded_pixels(ExifFixture fixture, const ExifBytes& file) {
    std::vector<std::uint8_t> out;
    // The size goes in front so that images with equal bytes but different shapes, such as 24 x 16
    // and 16 x 24, compare unequal.
    const auto put_size = [&](std::uint32_t w, std::uint32_t h) { put_le(out, w, 4), put_le(out, h, 4); };
    switch (fixture) {
        case ExifFixture::Jpeg: {
            const std::optional<LibjpegImage> image = libjpeg_decode(file);
            if (!image) return std::nullopt;
            put_size(image->width, image->height);
            out.insert(out.end(), image->pixels.begin(), image->pixels.end());
            return out;
        }
        case ExifFixture::Png: {
            const test::LibpngImage image = test::decode_with_libpng(file);
            if (!image.ok) return std::nullopt;
            put_size(image.width, image.height);
            // Samples keep their full 16 bits, so a change in the low byte shows too.
            for (std::uint16_t v : image.rgba16) put_le(out, v, 2);
            return out;
        }
        default: {
            int w = 0;
            int h = 0;
            std::uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
            if (!rgba) return std::nullopt;
            put_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            out.insert(out.end(), rgba, rgba + std::size_t(w) * std::size_t(h) * 4);
            WebPFree(rgba);
            return out;
        }
    }
}

std::map<std::string, std::string> exiv2_exif(const std::filesystem::path& path) {
    // The level is global to Exiv2, so its messages stay off after this call returns.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    std::map<std::string, std::string> tags;
    // A key that occurs twice keeps its last value.
    for (const Exiv2::Exifdatum& datum : image->exifData()) tags[datum.key()] = datum.value().toString();
    return tags;
}

std::vector<ExifBytes> webp_chunks(const ExifBytes& file, const std::string& fourcc) {
    std::vector<ExifBytes> found;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::size_t size = file[pos + 4] | (std::size_t{file[pos + 5]} << 8) |
                                 (std::size_t{file[pos + 6]} << 16) | (std::size_t{file[pos + 7]} << 24);
        // Chunks are padded to an even length, hence `size & 1`. The clamp holds a size that runs
        // past the file to its end; `end` then equals the file size and the loop stops.
        const std::size_t end = std::min(file.size(), pos + 8 + size + (size & 1));
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(pos),
                        file.begin() + static_cast<std::ptrdiff_t>(pos + 4)) == fourcc) {
            found.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                               file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
    }
    return found;
}

// Returns the path because readers such as exiv2_exif take a file, not bytes.
std::filesystem::path ExifFilesTest::put(const std::string& name, const ExifBytes& bytes) {
    const std::filesystem::path p = dir_ / name;
    write_bytes(p, bytes);
    return p;
}

}  // namespace pixlane::test
