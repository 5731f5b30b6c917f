#include "optimizer/webp_quality_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "util/byte_fields.h"

namespace pixlane {
namespace {

// The boolean entropy decoder of the VP8 first partition, enough to read
// the frame header's fields (literal bits at probability 128). Past the end
// it reads zeros; the caller checks `overrun` once.
class BoolReader {
public:
    explicit BoolReader(std::span<const std::uint8_t> data) : data_(data) { value_ = (next_byte() << 8) | next_byte(); }

    bool bit() {
        constexpr std::uint32_t kHalf = 128;
        const std::uint32_t split = 1 + (((range_ - 1) * kHalf) >> 8);
        const std::uint32_t big_split = split << 8;
        bool one = value_ >= big_split;
        if (one) {
            range_ -= split;
            value_ -= big_split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bit_count_ == 8) {
                bit_count_ = 0;
                value_ |= next_byte();
            }
        }
        return one;
    }

    std::uint32_t literal(unsigned bits) {
        std::uint32_t v = 0;
        while (bits-- > 0) v = (v << 1) | (bit() ? 1u : 0u);
        return v;
    }

    // An optional signed field: a flag, then the magnitude and its sign.
    int optional_signed(unsigned bits) {
        if (!bit()) return 0;
        const int magnitude = static_cast<int>(literal(bits));
        return bit() ? -magnitude : magnitude;
    }

    bool overrun() const { return pos_ > data_.size() + 2; }

private:
    std::uint32_t next_byte() { return pos_ < data_.size() ? data_[pos_++] : (++pos_, 0u); }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint32_t value_ = 0;
    std::uint32_t range_ = 255;
    unsigned bit_count_ = 0;
};

constexpr unsigned kSegments = 4;

// The frame's base luma AC quantizer index (0..127), from a key frame's
// first partition: the fields before it are read past.
std::optional<int> base_quantizer(std::span<const std::uint8_t> partition) {
    BoolReader in(partition);
    in.literal(2);   // colour space, clamping
    if (in.bit()) {  // segmentation
        const bool update_map = in.bit();
        if (in.bit()) {  // segment data: mode, quantizers, loop filter levels
            in.bit();
            for (unsigned i = 0; i < kSegments; ++i) in.optional_signed(7);
            for (unsigned i = 0; i < kSegments; ++i) in.optional_signed(6);
        }
        if (update_map) {
            for (unsigned i = 0; i < 3; ++i) {
                if (in.bit()) in.literal(8);
            }
        }
    }
    in.literal(1 + 6 + 3);  // filter type, level, sharpness
    if (in.bit() && in.bit()) {
        for (unsigned i = 0; i < 8; ++i) in.optional_signed(6);  // reference and mode deltas
    }
    in.literal(2);  // partitions
    const int base = static_cast<int>(in.literal(7));
    if (in.overrun()) return std::nullopt;
    return base;
}

std::optional<int> vp8_quality(std::span<const std::uint8_t> payload) {
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code, sizes.
    if (payload.size() < 10 || (payload[0] & 1u) != 0) return std::nullopt;
    if (payload[3] != 0x9d || payload[4] != 0x01 || payload[5] != 0x2a) return std::nullopt;
    const std::optional<int> q = base_quantizer(payload.subspan(10));
    if (!q) return std::nullopt;
    return static_cast<int>(std::floor(webp_quality_of_quantizer(*q)));
}

constexpr std::size_t kFirstRead = 65536;
constexpr std::size_t kMostRead = 16u * 1024 * 1024;
// A lossy frame header ends well within this many bytes of its chunk.
constexpr std::size_t kHeaderBytes = 64;

}  // namespace

double webp_quality_of_quantizer(int q_index) {
    // libwebp's curve for quality k (0..1): linear = 2k/3 below 0.75, else
    // 2k - 1; c = linear^(1/3); the base index is the most coarsely coded
    // segment's, 127 (1 - c^e) truncated, with e = 1 + 0.9 x 50 / 100 / 128
    // x 127 at the default noise shaping strength 50. Inverted here. The
    // truncation makes the result the top of the qualities giving this
    // index: over cwebp -q 0..100 the floor of it was the quality itself 88
    // times and one above 13 times (never below), so a file at the target
    // is skipped and one above it never is.
    constexpr double kExponent = 1.0 + 0.9 * 50 / 100 / 128 * 127;
    const double index = std::clamp(q_index, 0, 127);
    const double c = std::pow(1.0 - index / 127.0, 1.0 / kExponent);
    const double linear = c * c * c;
    const double quality = linear < 0.5 ? linear * 1.5 : (linear + 1.0) / 2.0;
    return 100.0 * quality;
}

WebpLook look_at_webp(std::span<const std::uint8_t> bytes, std::size_t* needed_bytes) {
    if (needed_bytes) *needed_bytes = 0;
    if (bytes.size() < 12 || !text_at(bytes, 0, "RIFF") || !text_at(bytes, 8, "WEBP")) return {};
    for (std::size_t at = 12;;) {
        if (at + 8 > bytes.size()) {
            if (needed_bytes) *needed_bytes = at + 8 + kHeaderBytes;
            return {};
        }
        const std::uint32_t size = le32_at(bytes, at + 4);
        if (text_at(bytes, at, "VP8L")) return {WebpCoding::Lossless, std::nullopt};
        if (text_at(bytes, at, "ANIM") || text_at(bytes, at, "ANMF")) return {WebpCoding::Animated, std::nullopt};
        if (text_at(bytes, at, "VP8 ")) {
            const std::size_t wanted = std::min<std::size_t>(size, kHeaderBytes);
            if (at + 8 + wanted > bytes.size()) {
                if (needed_bytes) *needed_bytes = at + 8 + kHeaderBytes;
                return {};
            }
            return {WebpCoding::Lossy, vp8_quality(bytes.subspan(at + 8, wanted))};
        }
        // VP8X flags an animation up front.
        if (text_at(bytes, at, "VP8X") && at + 9 <= bytes.size() && (bytes[at + 8] & 0x02) != 0)
            return {WebpCoding::Animated, std::nullopt};
        at += 8 + std::size_t{size} + (size & 1u);
    }
}

WebpLook look_at_webp_file(const std::filesystem::path& path) {
    std::size_t wanted = kFirstRead;
    for (;;) {
        const auto prefix = platform::read_prefix(path, wanted);
        if (!prefix) return {};
        std::size_t needed = 0;
        const WebpLook look =
            look_at_webp(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(prefix->data()),
                                                       prefix->size()),
                         &needed);
        // A file shorter than asked for has nothing more to give.
        if (look.coding != WebpCoding::Unknown || needed == 0 || prefix->size() < wanted || needed > kMostRead)
            return look;
        wanted = needed;
    }
}

bool should_skip_webp(const WebpLook& look, int target_quality) {
    return look.coding == WebpCoding::Lossy && look.estimated_quality && target_quality >= *look.estimated_quality;
}

}  // namespace pixlane
