/*
 * Checks the signature and cuts one chunk at a time out of the caller's bytes without copying, so
 * a walk feeds each chunk's end back in as the next position.
 */
#include "optimizer/formats/png/chunk_walker.h"
#include "util/byte_fields.h"

#include <algorithm>

#include <libdeflate.h>

namespace pixlane::png {

bool has_png_signature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

bool ChunkAt::crc_matches() const {
    // Type and data lie back to back in the datastream.
    const auto* type_bytes = reinterpret_cast<const std::uint8_t*>(type.data());
    return libdeflate_crc32(0, type_bytes, type.size() + data.size()) == stored_crc;
}

std::variant<ChunkAt, ChunkFault> chunk_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    // Unsigned subtraction: a pos beyond the size would wrap and pass this test.
    if (bytes.size() - pos < kChunkOverhead) return ChunkFault::Truncated;
    const std::uint32_t length = be32_at(bytes, pos);
    if (length > kMaxChunkLength) return ChunkFault::LengthTooLarge;
    // Compared by subtraction, which the first check keeps from wrapping; nothing is added to the
    // untested length.
    if (bytes.size() - pos - kChunkOverhead < length) return ChunkFault::PastTheEnd;
    ChunkAt chunk;
    chunk.start = pos;
    // A 13-byte chunk at 8 ends at 8 + 12 + 13 = 33.
    chunk.end = pos + kChunkOverhead + length;
    chunk.type = std::string_view(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
    chunk.data = bytes.subspan(pos + 8, length);
    chunk.stored_crc = be32_at(bytes, pos + 8 + length);
    return chunk;
}

}  // namespace pixlane::png
