// Walking a PNG datastream chunk by chunk: the signature, then per chunk its
// length, type, data and CRC. What the chunks may hold, and how strictly,
// is for the callers (the optimizer's parser, the EXIF container) to judge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace pixlane::png {

inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // the format's own limit
inline constexpr std::size_t kChunkOverhead = 12;              // length, type, CRC

bool has_png_signature(std::span<const std::uint8_t> bytes);

struct ChunkAt {
    std::size_t start = 0;  // offset of the length field
    std::size_t end = 0;    // offset after the CRC: the next chunk's start
    std::string_view type;  // four bytes, not checked to be letters
    std::span<const std::uint8_t> data;
    std::uint32_t stored_crc = 0;

    // The CRC over type and data agrees with the stored one.
    bool crc_matches() const;
};

enum class ChunkFault : std::uint8_t {
    Truncated,       // not even a chunk's fixed fields left
    LengthTooLarge,  // length above kMaxChunkLength
    PastTheEnd,      // data and CRC run past the end of the bytes
};

// The chunk whose length field is at `pos` (at most bytes.size()).
std::variant<ChunkAt, ChunkFault> chunk_at(std::span<const std::uint8_t> bytes, std::size_t pos);

}  // namespace pixlane::png
