#include "optimizer/decode/exif_orientation.h"

#include <algorithm>
#include <array>

namespace pixlane {
namespace {

constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::size_t kTiffHeaderBytes = 8;
constexpr std::size_t kEntryBytes = 12;

struct TiffReader {
    std::span<const std::uint8_t> bytes;
    bool big_endian = false;

    std::uint16_t u16(std::size_t at) const {
        const std::uint8_t a = bytes[at], b = bytes[at + 1];
        return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t hi = u16(at), lo = u16(at + 2);
        return big_endian ? (hi << 16) | lo : (lo << 16) | hi;
    }
};

}  // namespace

bool is_exif_app1(std::span<const std::uint8_t> payload) {
    return payload.size() >= kExifPrefix.size() && std::equal(kExifPrefix.begin(), kExifPrefix.end(), payload.begin());
}

std::uint8_t exif_orientation(std::span<const std::uint8_t> exif) {
    if (is_exif_app1(exif)) exif = exif.subspan(kExifPrefix.size());
    if (exif.size() < kTiffHeaderBytes) return 1;
    TiffReader tiff{exif};
    if (exif[0] == 'I' && exif[1] == 'I') {
        tiff.big_endian = false;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        tiff.big_endian = true;
    } else {
        return 1;
    }
    if (tiff.u16(2) != 42) return 1;
    // Every bound is checked against the block's size in 64-bit arithmetic,
    // so no offset in the data can point outside it.
    const std::uint64_t ifd = tiff.u32(4);
    if (ifd < kTiffHeaderBytes || ifd + 2 > exif.size()) return 1;
    const std::uint16_t count = tiff.u16(static_cast<std::size_t>(ifd));
    const std::uint64_t entries = ifd + 2;
    if (entries + std::uint64_t{count} * kEntryBytes > exif.size()) return 1;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(entries + std::uint64_t{i} * kEntryBytes);
        if (tiff.u16(at) != kOrientationTag) continue;
        // A SHORT with count 1 sits in the first two bytes of the value field.
        if (tiff.u16(at + 2) != kTypeShort || tiff.u32(at + 4) != 1) return 1;
        const std::uint16_t value = tiff.u16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
    }
    return 1;
}

}  // namespace pixlane
