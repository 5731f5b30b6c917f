/*
 * Turns a row of ARGB pixels into literal and copy tokens for the WebP lossless coder. hash_chain
 * links positions whose next two pixels hash alike; backward_refs walks those links through the
 * matcher, which scores each copy by pixels covered against extra distance bits, and emits tokens
 * that cover the pixels in order without gaps. apply_color_cache then runs over the finished
 * tokens and swaps literals for cache indexes where it can. The chain must come from the same
 * pixels as the tokens, since its entries are positions in them.
 */
#include "optimizer/formats/webp/backward_refs.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "optimizer/formats/webp/color_cache.h"

namespace pixlane::vp8l {
namespace {

// The format's 120 near-neighbour offsets (dx to the left, dy up), in
// code order: distance code i + 1 means dy * xsize + dx.
constexpr std::array<std::array<std::int8_t, 2>, 120> kNeighbourOffsets = {{
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2}, {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4}, {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5}, {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2}, {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1}, {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3}, {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4}, {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5}, {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7}, {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6}, {8, 7},
}};
constexpr std::uint32_t kNearCodes = 120;
// Largest distance the 40 distance prefixes can express (code 1048576).
constexpr std::uint32_t kMaxDistance = (1u << 20) - kNearCodes;
constexpr unsigned kHashBits = 18;
// Equals the two pixels that pair_hash covers, so the chain can lead to even the shortest copy.
constexpr unsigned kMinLength = 2;

// Distance -> smallest distance code, for the distances the near codes reach.
class DistanceCodes {
public:
    // With rows of 100 pixels, distance 100 gets code 1, distance 1 code 2 and distance 99 code 4.
    explicit DistanceCodes(std::uint32_t xsize) {
        std::size_t limit = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t i = 0; i < kNearCodes; ++i) {
            const std::int64_t d = std::int64_t{kNeighbourOffsets[i][1]} * xsize + kNeighbourOffsets[i][0];
            // In narrow images an offset can reach zero or below, which the format reads as
            // distance 1.
            const auto dist = static_cast<std::uint32_t>(std::max<std::int64_t>(d, 1));
            pairs.emplace_back(dist, i + 1);
            limit = std::max<std::size_t>(limit, dist);
        }
        near_.assign(limit + 1, 0);
        for (const auto& [dist, code] : pairs) {
            // Several offsets can give one distance in narrow images. Pairs come in code order, so
            // keeping the first keeps the smallest code.
            if (near_[dist] == 0) near_[dist] = static_cast<std::uint8_t>(code);
        }
    }
    std::uint32_t code_for(std::uint32_t distance) const {
        if (distance < near_.size() && near_[distance] != 0) return near_[distance];
        // Larger distances, and gaps between the near ones, are coded after the 120 near codes:
        // distance 50 in a 100-pixel row becomes 170.
        return distance + kNearCodes;
    }

private:
    // Indexed by distance; 0 marks a distance without a near code.
    std::vector<std::uint8_t> near_;
};

std::uint32_t extra_bits_of(std::uint32_t code) { return prefix_value(code).extra_bits; }

std::uint32_t pair_hash(const std::uint32_t* p) {
    const std::uint64_t key = (std::uint64_t{p[1]} << 32) | p[0];
    // The top bits of the product depend on both pixels. Different pairs may still share a hash,
    // so the matcher compares the pixels themselves.
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// A length of 0 means no usable copy was found.
struct Match {
    std::uint32_t length = 0;
    std::uint32_t code = 0;
    std::int32_t score = 0;
};

class Matcher {
public:
    Matcher(std::span<const std::uint32_t> argb, std::uint32_t xsize, unsigned max_chain,
            std::span<const std::int32_t> chain)
        : argb_(argb), xsize_(xsize), codes_(xsize), max_chain_(max_chain), chain_(chain) {}

    Match best_at(std::size_t pos) const {
        Match best;
        const std::size_t max_len = std::min<std::size_t>(kMaxCopyLength, argb_.size() - pos);
        if (max_len < kMinLength) return best;
        auto consider = [&](std::size_t distance) {
            if (distance == 0 || distance > pos || distance > kMaxDistance) return;
            const std::uint32_t* a = &argb_[pos];
            const std::uint32_t* b = a - distance;
            // To beat the best length, a candidate must also match at the pixel just past it, so
            // one comparison rejects most of the rest. The length test comes first because it
            // keeps that index inside the image.
            if (best.length >= kMinLength && (best.length >= max_len || b[best.length] != a[best.length])) return;
            std::uint32_t len = 0;
            while (len < max_len && a[len] == b[len]) ++len;
            if (len < kMinLength) return;
            const std::uint32_t code = codes_.code_for(static_cast<std::uint32_t>(distance));
            // Short copies only pay off with a cheap distance.
            if (len < 3 && code > kNearCodes) return;
            // Each covered pixel saves a literal; extra distance bits cost.
            const auto score = static_cast<std::int32_t>(len * 8) - static_cast<std::int32_t>(extra_bits_of(code));
            // A 3-pixel copy with 2 extra bits scores 24 - 2 = 22 and stays ahead of a 4-pixel
            // copy with 12, at 32 - 12 = 20.
            if (score > best.score || best.length == 0) best = {len, code, score};
        };
        // The previous pixel and the pixel above are tried outside the chain, so flat runs and
        // vertical repeats are found even with a small max_chain.
        consider(1);
        consider(xsize_);
        // A copy this long is taken at once; walking the chain in flat areas would cost much for
        // little gain.
        if (best.length >= 64) return best;
        std::int32_t candidate = chain_[pos];
        for (unsigned steps = 0; candidate >= 0 && steps < max_chain_; ++steps) {
            const auto c = static_cast<std::size_t>(candidate);
            {
                // Links lead to ever earlier positions, so once one is too far, the rest are too.
                if (pos - c > kMaxDistance) break;
                consider(pos - c);
                if (best.length >= max_len) break;
            }
            candidate = chain_[c];
        }
        return best;
    }

private:
    std::span<const std::uint32_t> argb_;
    std::uint32_t xsize_;
    DistanceCodes codes_;
    unsigned max_chain_;
    std::span<const std::int32_t> chain_;
};

}  // namespace

// previous[pos] is the nearest earlier position with the same pair hash, or -1. For pixels A B A
// B, position 2 links to 0. The chain depends on the pixels alone, so it can serve calls with
// different max_chain values.
HashChain hash_chain(std::span<const std::uint32_t> argb) {
    HashChain chain{std::make_unique_for_overwrite<std::int32_t[]>(argb.size()), argb.size()};
    std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1);
    for (std::size_t pos = 0; pos + 1 < argb.size(); ++pos) {
        const std::uint32_t h = pair_hash(&argb[pos]);
        chain.previous[pos] = head[h];
        head[h] = static_cast<std::int32_t>(pos);
    }
    // The last pixel starts no pair, so the loop skips it, and the array was allocated without
    // being initialized.
    if (!argb.empty()) chain.previous[argb.size() - 1] = -1;
    return chain;
}

std::vector<Token> backward_refs(std::span<const std::uint32_t> argb, std::uint32_t xsize, unsigned max_chain,
                                 std::span<const std::int32_t> chain) {
    std::vector<Token> tokens;
    tokens.reserve(argb.size() / 2 + 16);
    Matcher matcher(argb, xsize, max_chain, chain);
    std::size_t pos = 0;
    const std::size_t n = argb.size();
    // pending holds the best match at pos whenever the loop starts, so a lookahead that wins is
    // not searched for again.
    Match pending = n > 0 ? matcher.best_at(0) : Match{};
    while (pos < n) {
        Match here = pending;
        if (here.length >= kMinLength && here.length < 32 && pos + 1 < n) {
            // Lazy evaluation: a clearly better copy one pixel later wins.
            const Match next = matcher.best_at(pos + 1);
            // The margin of 8 is the worth of the one pixel given up as a literal. Against a score
            // of 30, a next score of 38 loses and 39 wins. The later copy may be put off in turn
            // by the same test.
            if (next.score > here.score + 8) {
                tokens.push_back({argb[pos], 1, TokenKind::Literal});
                ++pos;
                pending = next;
                continue;
            }
        }
        if (here.length >= kMinLength) {
            // The narrowing relies on kMaxCopyLength fitting in 16 bits.
            tokens.push_back({here.code, static_cast<std::uint16_t>(here.length), TokenKind::Copy});
            pos += here.length;
        } else {
            tokens.push_back({argb[pos], 1, TokenKind::Literal});
            ++pos;
        }
        pending = pos < n ? matcher.best_at(pos) : Match{};
    }
    return tokens;
}

// Rewrites literals in place. Token lengths must add up to the pixels of argb, because pos is
// derived from them.
void apply_color_cache(std::vector<Token>& tokens, std::span<const std::uint32_t> argb, unsigned cache_bits) {
    ColorCacheTracker cache(cache_bits);
    std::size_t pos = 0;
    for (auto& t : tokens) {
        if (t.kind == TokenKind::Literal) {
            // A literal's value is its pixel.
            if (const std::optional<std::uint32_t> slot = cache.pass(argb[pos])) t = {*slot, 1, TokenKind::CacheIndex};
            ++pos;
            continue;
        }
        // A decoder enters copied pixels in its cache as well. Leaving them out here would make
        // later indexes stand for other colours.
        for (std::size_t i = 0; i < t.length; ++i) cache.insert(argb[pos + i]);
        pos += t.length;
    }
}

}  // namespace pixlane::vp8l
