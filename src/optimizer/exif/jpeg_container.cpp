// JPEG: the EXIF block is the payload of an APP1 segment after "Exif\0\0".
// Only the segments before the first SOS are parsed; the scan data after it
// is copied as it stands.
#include <string_view>

#include "util/byte_fields.h"
#include "optimizer/exif/exif_containers.h"

namespace pixlane::exif {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::string_view kExifId("Exif\0\0", 6);
// A segment's length field counts itself and at most 65535 bytes in all.
constexpr std::size_t kMaxSegmentLength = 0xFFFF;

struct Segment {
    std::uint8_t marker = 0;
    std::size_t start = 0;    // first 0xFF (fill bytes included)
    std::size_t payload = 0;  // after the length field
    std::size_t end = 0;
};

struct JpegHeader {
    std::vector<Segment> segments;  // SOI excluded, SOS included and last
    std::size_t scan_data = 0;      // where the bytes after the SOS header start
};

bool is_exif_segment(ByteView file, const Segment& s) {
    return s.marker == kApp1 && text_at(file.first(s.end), s.payload, kExifId);
}

bool is_standalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

Result<JpegHeader> parse_header(ByteView file) {
    if (file.size() < 2 || file[0] != 0xFF || file[1] != kSoi) return Error{"not a JPEG file"};
    JpegHeader header;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= file.size()) return Error{"JPEG header truncated"};
        if (file[pos] != 0xFF) return Error{"JPEG marker expected"};
        Segment s;
        s.start = pos;
        while (pos < file.size() && file[pos] == 0xFF) ++pos;
        if (pos >= file.size()) return Error{"JPEG header truncated"};
        s.marker = file[pos++];
        if (s.marker == 0x00 || s.marker == kSoi || s.marker == kEoi) return Error{"JPEG marker out of place"};
        if (is_standalone(s.marker)) {
            s.payload = s.end = pos;
            header.segments.push_back(s);
            continue;
        }
        if (file.size() - pos < 2) return Error{"JPEG header truncated"};
        const std::size_t length = be16_at(file, pos);
        if (length < 2) return Error{"JPEG segment length invalid"};
        if (file.size() - pos < length) return Error{"JPEG segment past the end of the file"};
        s.payload = pos + 2;
        s.end = pos + length;
        pos = s.end;
        header.segments.push_back(s);
        if (s.marker == kSos) {
            header.scan_data = pos;
            return header;
        }
    }
}

}  // namespace

Result<std::optional<Bytes>> jpeg_exif_block(ByteView file) {
    Result<JpegHeader> header = parse_header(file);
    if (!header) return Error{header.error()};
    for (const Segment& s : header.value().segments) {
        if (is_exif_segment(file, s)) {
            const ByteView block = file.subspan(s.payload + kExifId.size(), s.end - s.payload - kExifId.size());
            return std::optional<Bytes>(Bytes(block.begin(), block.end()));
        }
    }
    return std::optional<Bytes>();
}

Result<Bytes> jpeg_with_exif_block(ByteView file, ByteView block) {
    if (2 + kExifId.size() + block.size() > kMaxSegmentLength) return Error{"EXIF too large for a JPEG segment"};
    Result<JpegHeader> parsed = parse_header(file);
    if (!parsed) return Error{parsed.error()};
    const std::vector<Segment>& segments = parsed.value().segments;

    // The new segment takes the old one's place; a file without one gets it
    // after its APP0 (JFIF) segments, else right after SOI.
    std::size_t insert_at = 0;
    while (insert_at < segments.size() && segments[insert_at].marker == kApp0) ++insert_at;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (is_exif_segment(file, segments[i])) {
            insert_at = i;
            break;
        }
    }

    Bytes out;
    out.reserve(file.size() + block.size() + 10);
    append(out, file.first(2));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (i == insert_at && !block.empty()) {
            append_be16(out, 0xFF00u | kApp1);
            append_be16(out, static_cast<std::uint32_t>(2 + kExifId.size() + block.size()));
            append_text(out, kExifId);
            append(out, block);
        }
        if (!is_exif_segment(file, s)) append(out, file.subspan(s.start, s.end - s.start));
    }
    append(out, file.subspan(parsed.value().scan_data));
    return out;
}

}  // namespace pixlane::exif
