#include "optimizer/decode/exif_orientation.h"

#include <algorithm>
#include <array>

#include "optimizer/exif/tiff_reader.h"

namespace pixlane {
namespace {

constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};

bool is_integer_type(std::uint16_t type) {
    switch (type) {
        case exif::kTiffByte:
        case exif::kTiffShort:
        case exif::kTiffLong:
        case exif::kTiffSignedByte:
        case exif::kTiffSignedShort:
        case exif::kTiffSignedLong: return true;
        default: return false;
    }
}

// The first value of the entry at `at`, when it is an integer of 1 to 8.
// A signed value below 1 reads as a large unsigned one, so the range check
// covers it.
std::optional<std::uint8_t> first_value(const exif::TiffReader& tiff, std::size_t at) {
    const std::uint16_t type = tiff.u16(at + 2);
    const std::uint32_t count = tiff.u32(at + 4);
    if (!is_integer_type(type) || count == 0) return std::nullopt;
    const std::uint64_t bytes = exif::tiff_type_bytes(type);
    // Values of up to four bytes in all sit in the entry itself, from its
    // first byte on; longer ones at the offset it holds.
    std::uint64_t value_at = at + 8;
    if (bytes * count > 4) {
        value_at = tiff.u32(at + 8);
        if (!tiff.holds(value_at, bytes)) return std::nullopt;
    }
    const auto v = static_cast<std::size_t>(value_at);
    const std::uint32_t value = bytes == 1 ? tiff.bytes[v] : bytes == 2 ? tiff.u16(v) : tiff.u32(v);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

bool is_exif_app1(std::span<const std::uint8_t> payload) {
    return payload.size() >= kExifPrefix.size() && std::equal(kExifPrefix.begin(), kExifPrefix.end(), payload.begin());
}

std::optional<OrientationTag> exif_orientation_tag(std::span<const std::uint8_t> exif) {
    if (is_exif_app1(exif)) exif = exif.subspan(kExifPrefix.size());
    const std::optional<exif::TiffReader> opened = exif::open_tiff(exif);
    if (!opened) return std::nullopt;
    const exif::TiffReader& tiff = *opened;
    // Every bound is checked against the block's size in 64-bit arithmetic,
    // so no offset in the data can point outside it.
    const std::uint64_t ifd = tiff.first_ifd();
    if (ifd < exif::kTiffHeaderBytes || !tiff.holds(ifd, 2)) return std::nullopt;
    const std::uint16_t count = tiff.u16(static_cast<std::size_t>(ifd));
    const std::uint64_t entries = ifd + 2;
    if (!tiff.holds(entries, std::uint64_t{count} * exif::kTiffEntryBytes)) return std::nullopt;
    std::optional<OrientationTag> found;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(entries + std::uint64_t{i} * exif::kTiffEntryBytes);
        if (tiff.u16(at) != exif::kOrientationTag) continue;
        if (found) {
            found->repeated = true;
            break;
        }
        found = OrientationTag{first_value(tiff, at), false};
    }
    return found;
}

std::uint8_t exif_orientation(std::span<const std::uint8_t> exif) {
    const std::optional<OrientationTag> tag = exif_orientation_tag(exif);
    return tag && tag->value ? *tag->value : 1;
}

}  // namespace pixlane
