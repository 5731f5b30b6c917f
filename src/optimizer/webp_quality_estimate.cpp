#include "optimizer/webp_quality_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "optimizer/jpeg_quality_estimate.h"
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

// What the frame header says about quantization: the base luma AC index
// and each segment's, with the segments' shares of the macroblocks (from
// the segment map's tree probabilities).
struct Quantizers {
    int base = 0;
    std::array<int, kSegments> segment{};
    std::array<double, kSegments> share{1, 0, 0, 0};
};

// From a key frame's first partition; the fields in between are read past.
std::optional<Quantizers> frame_quantizers(std::span<const std::uint8_t> partition) {
    BoolReader in(partition);
    in.literal(2);  // colour space, clamping
    const bool segmented = in.bit();
    bool absolute = false;
    std::array<int, kSegments> values{};
    std::array<double, 3> tree{1, 1, 1};  // probabilities of a 0 at each node
    if (segmented) {
        const bool update_map = in.bit();
        if (in.bit()) {  // segment data: mode, quantizers, loop filter levels
            absolute = in.bit();
            for (int& v : values) v = in.optional_signed(7);
            for (unsigned i = 0; i < kSegments; ++i) in.optional_signed(6);
        }
        if (update_map) {
            for (double& p : tree) p = in.bit() ? in.literal(8) / 255.0 : 1.0;
        }
    }
    in.literal(1 + 6 + 3);  // filter type, level, sharpness
    if (in.bit() && in.bit()) {
        for (unsigned i = 0; i < 8; ++i) in.optional_signed(6);  // reference and mode deltas
    }
    in.literal(2);  // partitions
    Quantizers q;
    q.base = static_cast<int>(in.literal(7));
    if (in.overrun()) return std::nullopt;
    q.segment.fill(q.base);
    if (segmented) {
        for (unsigned i = 0; i < kSegments; ++i)
            q.segment[i] = std::clamp(absolute ? values[i] : q.base + values[i], 0, 127);
        q.share = {tree[0] * tree[1], tree[0] * (1 - tree[1]), (1 - tree[0]) * tree[2], (1 - tree[0]) * (1 - tree[2])};
    }
    return q;
}

// libwebp's quality-to-quantizer curve for quality k (0..1): linear = 2k/3
// below 0.75, else 2k - 1; c = linear^(1/3); a segment's index is
// 127 (1 - c^e) truncated, e = 1 - a x alpha, a = 0.9 x 50 / 100 / 128 at
// the default noise shaping strength 50, alpha the segment's complexity
// (-127..127). This is k from c.
double quality_of_compression(double c) {
    const double linear = c * c * c;
    return 100.0 * (linear < 0.5 ? linear * 1.5 : (linear + 1.0) / 2.0);
}

constexpr double kAmplitude = 0.9 * 50 / 100 / 128;

// Two readings of the curve, the lower one taken. The base index is the
// most coarsely coded segment's (alpha -127 when the segments' complexities
// spread evenly); inverted, it gives the top of the qualities coding it.
// The alphas average to 0 over the macroblocks, so the share-weighted mean
// of log(1 - index / 127) is log c itself; truncated indices are taken at
// their middle. Over cwebp -q 0..100 on a photograph and a screenshot the
// lower reading was the quality itself 90 and 95 times, one above or below
// otherwise; on pure noise (complexities bunched) up to 3 below.
int estimated_quality(const Quantizers& q) {
    const double from_base = quality_of_compression(std::pow(1.0 - q.base / 127.0, 1.0 / (1.0 + kAmplitude * 127)));
    double log_c = 0;
    for (unsigned i = 0; i < kSegments; ++i) {
        const double index = q.segment[i] > 0 ? std::min(127.0, q.segment[i] + 0.5) : 0.0;
        log_c += q.share[i] * std::log(std::max(1e-9, 1.0 - index / 127.0));
    }
    const double from_segments = quality_of_compression(std::exp(log_c));
    return std::min(static_cast<int>(std::floor(from_base)), static_cast<int>(std::lround(from_segments)));
}

std::optional<int> vp8_quality(std::span<const std::uint8_t> payload) {
    // Frame tag (3 bytes, bit 0 clear on a key frame), start code, sizes.
    if (payload.size() < 10 || (payload[0] & 1u) != 0) return std::nullopt;
    if (payload[3] != 0x9d || payload[4] != 0x01 || payload[5] != 0x2a) return std::nullopt;
    const std::optional<Quantizers> q = frame_quantizers(payload.subspan(10));
    if (!q) return std::nullopt;
    return estimated_quality(*q);
}

constexpr std::size_t kFirstRead = 65536;
constexpr std::size_t kMostRead = 16u * 1024 * 1024;
// A lossy frame header ends well within this many bytes of its chunk.
constexpr std::size_t kHeaderBytes = 64;

}  // namespace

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
    return look.coding == WebpCoding::Lossy && target_cannot_gain(look.estimated_quality, target_quality);
}

}  // namespace pixlane
