// Reading a TIFF block (the body of EXIF) in the byte order its header
// names. Offsets come from the data, so callers check them with holds()
// before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pixlane::exif {

inline constexpr std::size_t kTiffHeaderBytes = 8;  // byte order, 42, first IFD's offset
inline constexpr std::size_t kTiffEntryBytes = 12;  // tag, type, count, value or offset

// Field types and the one tag more than one reader looks for.
inline constexpr std::uint16_t kTiffByte = 1;
inline constexpr std::uint16_t kTiffShort = 3;
inline constexpr std::uint16_t kTiffLong = 4;
inline constexpr std::uint16_t kTiffSignedByte = 6;
inline constexpr std::uint16_t kTiffSignedShort = 8;
inline constexpr std::uint16_t kTiffSignedLong = 9;
inline constexpr std::uint16_t kTiffIfd = 13;
inline constexpr std::uint16_t kOrientationTag = 0x0112;

// Bytes per value of a field type; exiv2 reads an unknown type as bytes.
inline std::uint64_t tiff_type_bytes(std::uint32_t type) {
    switch (type) {
        case 3:
        case 8: return 2;  // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12: return 8;  // RATIONAL, SRATIONAL, DOUBLE
        default: return 1;
    }
}

struct TiffReader {
    std::span<const std::uint8_t> bytes;
    bool big_endian = false;

    std::uint16_t u16(std::size_t at) const {
        const std::uint8_t a = bytes[at], b = bytes[at + 1];
        return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t first = u16(at), second = u16(at + 2);
        return big_endian ? (first << 16) | second : (second << 16) | first;
    }
    // All arithmetic in 64 bits: no offset or count in the data can wrap.
    bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    std::uint32_t first_ifd() const { return u32(4); }
};

// A reader for a block with a whole TIFF header ("II" or "MM", then 42);
// none for anything else.
inline std::optional<TiffReader> open_tiff(std::span<const std::uint8_t> block) {
    if (block.size() < kTiffHeaderBytes) return std::nullopt;
    TiffReader tiff{block};
    if (block[0] == 'I' && block[1] == 'I') {
        tiff.big_endian = false;
    } else if (block[0] == 'M' && block[1] == 'M') {
        tiff.big_endian = true;
    } else {
        return std::nullopt;
    }
    if (tiff.u16(2) != 42) return std::nullopt;
    return tiff;
}

}  // namespace pixlane::exif
