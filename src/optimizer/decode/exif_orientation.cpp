#include "optimizer/decode/exif_orientation.h"

#include <algorithm>
#include <array>

#include "optimizer/exif/tiff_reader.h"

namespace pixlane {
namespace {

constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

bool is_exif_app1(std::span<const std::uint8_t> payload) {
    return payload.size() >= kExifPrefix.size() && std::equal(kExifPrefix.begin(), kExifPrefix.end(), payload.begin());
}

std::uint8_t exif_orientation(std::span<const std::uint8_t> exif) {
    if (is_exif_app1(exif)) exif = exif.subspan(kExifPrefix.size());
    const std::optional<exif::TiffReader> opened = exif::open_tiff(exif);
    if (!opened) return 1;
    const exif::TiffReader& tiff = *opened;
    // Every bound is checked against the block's size in 64-bit arithmetic,
    // so no offset in the data can point outside it.
    const std::uint64_t ifd = tiff.first_ifd();
    if (ifd < exif::kTiffHeaderBytes || ifd + 2 > exif.size()) return 1;
    const std::uint16_t count = tiff.u16(static_cast<std::size_t>(ifd));
    const std::uint64_t entries = ifd + 2;
    if (entries + std::uint64_t{count} * exif::kTiffEntryBytes > exif.size()) return 1;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(entries + std::uint64_t{i} * exif::kTiffEntryBytes);
        if (tiff.u16(at) != exif::kOrientationTag) continue;
        // A SHORT with count 1 sits in the first two bytes of the value field.
        if (tiff.u16(at + 2) != exif::kTiffShort || tiff.u32(at + 4) != 1) return 1;
        const std::uint16_t value = tiff.u16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
    }
    return 1;
}

}  // namespace pixlane
