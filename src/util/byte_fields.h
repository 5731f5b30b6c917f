// Fixed-width integer fields of the container formats, read and appended.
// Readers take a span already checked to hold the field.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pixlane {

inline std::uint32_t be16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}

inline std::uint32_t be32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

inline std::uint32_t le16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}

inline std::uint32_t le24_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16);
}

inline std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return le24_at(b, at) | (std::uint32_t{b[at + 3]} << 24);
}

inline bool text_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
    if (at > b.size() || b.size() - at < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (b[at + i] != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
}

inline void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Byte by byte: GCC 12 misreads a range insert into a just-reserved vector
// as an overflow (-Wstringop-overflow).
inline void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
    for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

inline void append_be16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    append_be16(out, v >> 16);
    append_be16(out, v & 0xFFFFu);
}

inline void append_le24(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
}

inline void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    append_le24(out, v);
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

// EXIF blocks inside PNG and WebP files should start at the TIFF header, but
// some writers keep the JPEG segment's "Exif\0\0" in front.
inline std::span<const std::uint8_t> without_exif_prefix(std::span<const std::uint8_t> block) {
    constexpr std::string_view kPrefix("Exif\0\0", 6);
    return text_at(block, 0, kPrefix) ? block.subspan(kPrefix.size()) : block;
}

}  // namespace pixlane
