// Image files carrying EXIF, built with the system libraries (libjpeg, libpng,
// libwebp) and exiv2's own TIFF encoder, spliced into their containers here
// independently of the program's EXIF writer; and exiv2 as the independent
// reader of what a file carries afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace pixlane::test {

using ExifBytes = std::vector<std::uint8_t>;

enum class ExifFixture {
    Jpeg,          // libjpeg baseline with a JFIF APP0
    Png,           // libpng RGBA
    WebpLossless,  // simple VP8L with alpha
    WebpLossy,     // simple VP8
    WebpExtended,  // VP8X + VP8L + XMP (odd length, padded)
    WebpIcc,       // VP8X + ICCP (odd length, padded) + VP8L + XMP
};

const char* fixture_name(ExifFixture fixture);
inline void PrintTo(ExifFixture fixture, std::ostream* os) { *os << fixture_name(fixture); }
const char* fixture_extension(ExifFixture fixture);
bool can_carry_exif(ExifFixture fixture);  // false for the simple WebP files

// The image file without EXIF.
ExifBytes plain_file(ExifFixture fixture);

// The same file with `tiff_block` as its EXIF (extended kinds and JPEG/PNG).
ExifBytes file_with_exif(ExifFixture fixture, const ExifBytes& tiff_block);

// A TIFF block with camera, lens, date, GPS and interoperability tags:
//   Exif.Image.Make, Model, Software, DateTime, XResolution (300/1),
//   Exif.Photo.DateTimeOriginal, LensModel, LensSpecification, CameraOwnerName,
//     BodySerialNumber,
//   Exif.GPSInfo.GPSLatitudeRef/GPSLatitude, GPSLongitudeRef/GPSLongitude,
//     GPSAltitudeRef/GPSAltitude,
//   Exif.Iop.InteroperabilityIndex, RelatedImageWidth.
ExifBytes camera_exif_block();

// The same with a thumbnail IFD carrying Exif.Thumbnail.XResolution (72/1).
ExifBytes camera_exif_block_with_ifd1();

// Decoded pixels as the system decoder gives them (RGB for JPEG, RGBA for the
// rest), with the size in front; none when the decoder rejects the file.
std::optional<std::vector<std::uint8_t>> decoded_pixels(ExifFixture fixture, const ExifBytes& file);

// exiv2's reading of a file: key -> value text, none when it has no EXIF.
std::map<std::string, std::string> exiv2_exif(const std::filesystem::path& path);

// The bytes of every WebP chunk with this fourcc (header and padding included).
std::vector<ExifBytes> webp_chunks(const ExifBytes& file, const std::string& fourcc);

// A test with its own temporary folder to put files in.
class ExifFilesTest : public ::testing::Test {
protected:
    std::filesystem::path put(const std::string& name, const ExifBytes& bytes);
    pixlane::test::ScratchDir dir_;
};

}  // namespace pixlane::test
