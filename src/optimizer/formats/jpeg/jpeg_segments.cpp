/*
 * Walks the marker segments of a JPEG header held in memory, hopping from one length field to the
 * next. The encoder calls complete_header_length on its growing buffer until it yields an end,
 * then passes exactly that many bytes to move_frame_before_tables.
 */
#include "optimizer/formats/jpeg/jpeg_segments.h"
#include "util/byte_fields.h"

#include <algorithm>

namespace pixlane {
namespace {

constexpr std::uint8_t kSof0 = 0xC0;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSos = 0xDA;

struct Segment {
    std::uint8_t marker = 0;
    std::size_t start = 0;  // at the FF byte
    std::size_t end = 0;    // one past the segment
};

// The segment starting at `pos`, when all of it is inside `bytes`.
std::optional<Segment> segment_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    if (pos + 4 > bytes.size() || bytes[pos] != 0xFF) return std::nullopt;
    // The length counts its own two bytes but not the FF and marker: a DQT at 20 with length 67
    // ends at 89.
    const std::size_t length = be16_at(bytes, pos + 2);
    if (length < 2 || pos + 2 + length > bytes.size()) return std::nullopt;
    return Segment{bytes[pos + 1], pos, pos + 2 + length};
}

bool starts_with_soi(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

}  // namespace

std::optional<std::size_t> complete_header_length(std::span<const std::uint8_t> bytes) {
    if (!starts_with_soi(bytes)) return std::nullopt;
    for (std::size_t pos = 2;;) {
        const auto segment = segment_at(bytes, pos);
        // Also taken for a segment cut off by the end of the bytes, so the caller can retry with
        // more.
        if (!segment) return std::nullopt;
        // Scan data after this segment is not looked at.
        if (segment->marker == kSos) return segment->end;
        pos = segment->end;
    }
}

bool move_frame_before_tables(std::span<std::uint8_t> header) {
    if (!starts_with_soi(header)) return false;
    std::optional<Segment> first_dqt;
    std::optional<Segment> sof0;
    // Bytes left over after the last whole segment make the walk fail.
    for (std::size_t pos = 2; pos < header.size();) {
        const auto segment = segment_at(header, pos);
        if (!segment) return false;
        if (segment->marker == kDqt && !first_dqt) first_dqt = segment;
        if (segment->marker == kSof0 && !sof0) sof0 = segment;
        pos = segment->end;
    }
    if (!first_dqt || !sof0) return false;
    if (sof0->start > first_dqt->start) {
        // Everything from the first DQT up to SOF0 slides behind it in unchanged order: DQT 20-89
        // and SOF0 89-108 become SOF0 20-39 and DQT 39-108. The total length stays the same.
        std::rotate(header.begin() + static_cast<std::ptrdiff_t>(first_dqt->start),
                    header.begin() + static_cast<std::ptrdiff_t>(sof0->start),
                    header.begin() + static_cast<std::ptrdiff_t>(sof0->end));
    }
    return true;
}

}  // namespace pixlane
