// LZ77 for VP8L: backward references over ARGB pixels with the format's
// two-dimensional distance codes, and the colour cache applied afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pixlane::vp8l {

constexpr unsigned kLengthPrefixes = 24;
constexpr unsigned kDistancePrefixes = 40;
constexpr unsigned kMaxCopyLength = 4096;
constexpr unsigned kMaxCacheBits = 10;

enum class TokenKind : std::uint8_t { Literal, CacheIndex, Copy };

struct Token {
    // Literal: the ARGB value. CacheIndex: the cache slot. Copy: the
    // distance code (1-120 near neighbours, else distance + 120).
    std::uint32_t value = 0;
    std::uint16_t length = 1;  // pixels covered (Copy: 1..4096)
    TokenKind kind = TokenKind::Literal;
};

// A length or distance code value split into prefix symbol and extra bits.
struct PrefixValue {
    std::uint32_t symbol;
    std::uint32_t extra_bits;
    std::uint32_t extra;
};

inline PrefixValue prefix_value(std::uint32_t value) {  // value >= 1
    const std::uint32_t d = value - 1;
    if (d < 4) return {d, 0, 0};
    const std::uint32_t high = 31u - static_cast<std::uint32_t>(__builtin_clz(d));
    const std::uint32_t second = (d >> (high - 1)) & 1u;
    return {2 * high + second, high - 1, d & ((1u << (high - 1)) - 1u)};
}

inline std::uint32_t cache_slot(std::uint32_t argb, unsigned cache_bits) {
    return (0x1e35a7bdu * argb) >> (32 - cache_bits);
}

// For each position, the previous one starting with an equal-hashing pixel
// pair (-1: none). Built once, shared by both parsing passes.
struct HashChain {
    std::unique_ptr<std::int32_t[]> previous;
    std::size_t size = 0;
    std::span<const std::int32_t> view() const { return {previous.get(), size}; }
};
HashChain hash_chain(std::span<const std::uint32_t> argb);

// Tokens covering all pixels in order (greedy with one step of lazy
// matching). `max_chain` bounds the chain walk per position.
std::vector<Token> backward_refs(std::span<const std::uint32_t> argb, std::uint32_t xsize, unsigned max_chain,
                                 std::span<const std::int32_t> chain);

// Turns literals found in a colour cache of 2^cache_bits entries into cache
// indices (cache_bits 1..10), as a decoder's cache would hold them.
void apply_color_cache(std::vector<Token>& tokens, std::span<const std::uint32_t> argb, unsigned cache_bits);

}  // namespace pixlane::vp8l
