/*
 * Judges from a JPEG's luminance quantization table whether re-encoding at a target quality could
 * gain anything. A bounded prefix of the file is read, its marker segments are walked to the
 * table, the table is turned into a quality number, and that number is compared with the target. A
 * failure at any stage yields no estimate, and then the file is not skipped.
 */
#include "optimizer/jpeg_quality_estimate.h"

#include <algorithm>

#include "platform/platform.h"
#include "util/byte_fields.h"

namespace pixlane {
namespace {

// ITU-T T.81 Annex K Table K.1, natural (row-major) order.
constexpr std::array<int, 64> kLumaReferenceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// Natural position of the k-th coefficient in zigzag order (T.81 Figure A.6).
constexpr std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kTem = 0x01;

bool has_no_length(std::uint8_t marker) { return marker == kTem || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

std::optional<QuantTable> find_luma_table_in(std::span<const std::uint8_t> bytes) {
    const std::size_t end = bytes.size();
    if (end < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 < end) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        std::size_t k = pos + 1;
        while (k < end && bytes[k] == 0xFF) ++k;  // fill bytes
        if (k >= end) return std::nullopt;
        const std::uint8_t marker = bytes[k];
        if (marker == kEoi || marker == kSos) return std::nullopt;
        if (has_no_length(marker)) {
            pos = k + 1;
            continue;
        }
        if (k + 2 >= end) return std::nullopt;
        // The length counts its own two bytes but not the marker, so 2 is the least valid value
        // and the segment ends at k + 1 + length. A segment with one 8-bit table has length 67: 2
        // + 1 + 64.
        const std::size_t length = be16_at(bytes, k + 1);
        if (length < 2) return std::nullopt;
        const std::size_t segment_end = k + 1 + length;
        if (segment_end > end) return std::nullopt;
        if (marker != kDqt) {
            pos = segment_end;
            continue;
        }
        for (std::size_t p = k + 3; p < segment_end;) {
            const std::uint8_t pq_tq = bytes[p];
            // The high four bits give the entry precision and the low four the table identifier. A
            // 16-bit table takes 1 + 128 bytes and is stepped over, even with identifier 0.
            if (pq_tq > 0x0F) {  // 16-bit table
                if (p + 129 > segment_end) return std::nullopt;
                p += 129;
                continue;
            }
            if (p + 65 > segment_end) return std::nullopt;
            if ((pq_tq & 0x0F) == 0) {
                QuantTable table;
                for (std::size_t i = 0; i < 64; ++i) table[i] = bytes[p + 1 + i];
                return table;
            }
            p += 65;
        }
        pos = segment_end;
    }
    return std::nullopt;
}

std::optional<QuantTable> find_luma_table(const std::filesystem::path& path) {
    const auto prefix = platform::read_prefix(path, kJpegEstimateReadBytes);
    if (!prefix) return std::nullopt;
    return find_luma_table_in(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(prefix->data()), prefix->size()));
}

std::optional<int> estimate_jpeg_quality(const QuantTable& zigzag_table) {
    long sum = 0;
    long count = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        const int value = zigzag_table[k];
        if (value == 0) continue;
        // Each entry becomes a percentage of its reference, which needs the zigzag index mapped to
        // row-major order first: 8 against 16 gives 50.
        sum += value * 100 / kLumaReferenceTable[static_cast<std::size_t>(kZigzagToNatural[k])];
        ++count;
    }
    if (count == 0) return std::nullopt;
    const long average = sum / count;
    // Inverts the IJG scale of 200 - 2q, used for qualities from 50 up: an average of 50 gives 75.
    if (average <= 99) return static_cast<int>((200 - average) / 2);
    if (average > 5000) return 1;
    // Below 50 the IJG scale is 5000 / q, so an average of 200 gives 25. The cap keeps an average
    // of 100 at 49 rather than 50.
    return static_cast<int>(std::min<long>(5000 / average, 49));
}

bool target_cannot_gain(std::optional<int> estimate, int target_quality) {
    // Equality counts as no gain: an estimate of 75 rules out targets of 75 and up, but not 74.
    return estimate && target_quality >= *estimate;
}

bool should_skip_jpeg(const std::filesystem::path& path, int target_quality) {
    const auto table = find_luma_table(path);
    if (!table) return false;
    return target_cannot_gain(estimate_jpeg_quality(*table), target_quality);
}

}  // namespace pixlane
