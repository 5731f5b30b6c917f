// Symbol statistics of VP8L tokens: the five alphabets of one code group.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "optimizer/formats/webp/backward_refs.h"

namespace pixlane::vp8l {

struct Histogram {
    std::vector<std::uint32_t> green;  // 256 literals + 24 lengths + cache slots
    std::array<std::uint32_t, 256> red{};
    std::array<std::uint32_t, 256> blue{};
    std::array<std::uint32_t, 256> alpha{};
    std::array<std::uint32_t, kDistancePrefixes> distance{};
    double extra_bits = 0;  // raw bits of length and distance values

    explicit Histogram(unsigned cache_bits)
        : green(256 + kLengthPrefixes + (cache_bits > 0 ? (1u << cache_bits) : 0u), 0) {}

    void add(const Token& t) {
        switch (t.kind) {
            case TokenKind::Literal:
                ++alpha[t.value >> 24];
                ++red[(t.value >> 16) & 0xff];
                ++green[(t.value >> 8) & 0xff];
                ++blue[t.value & 0xff];
                break;
            case TokenKind::CacheIndex: ++green[256 + kLengthPrefixes + t.value]; break;
            case TokenKind::Copy: {
                const PrefixValue len = prefix_value(t.length);
                const PrefixValue dist = prefix_value(t.value);
                ++green[256 + len.symbol];
                ++distance[dist.symbol];
                extra_bits += len.extra_bits + dist.extra_bits;
                break;
            }
        }
    }

    // Estimated coded size in bits, data plus an allowance for the codes.
    double cost() const;
};

}  // namespace pixlane::vp8l
