/*
 * Codes one ARGB image into the bit stream. The pixels are parsed greedily into tokens, a colour
 * cache size is picked from them, and a second parse priced by the first replaces it if it comes
 * out smaller. Then the cache header, an optional map of code groups, the prefix codes and the
 * tokens are written, in that order. The tokens must be final before the codes are built, because
 * the codes come from their counts. The main image calls the writer again for its group map, coded
 * as a sub-image.
 */
#include "optimizer/formats/webp/image_coder.h"

#include <vector>

#include "optimizer/formats/webp/backward_refs.h"
#include "optimizer/formats/webp/histogram.h"
#include "optimizer/formats/webp/meta_codes.h"
#include "optimizer/formats/webp/prefix_code.h"

namespace pixlane::vp8l {
namespace {

// Hash-chain depth: 32 keeps photos well under a second per megapixel while
// catching most repeats in screenshots; sub-images are tiny or uniform.
constexpr unsigned kMainChainDepth = 32;
constexpr unsigned kSubImageChainDepth = 8;
// The cheapest-parse pass keeps ~6 bytes per pixel; above this size the
// greedy parse alone is used to bound memory.
constexpr std::size_t kMaxCheapestParsePixels = std::size_t{24} << 20;

Histogram histogram_of(std::span<const Token> tokens, unsigned cache_bits) {
    Histogram h(cache_bits);
    for (const auto& t : tokens) h.add(t);
    return h;
}

// Estimates every cache size in one scan over the references (copies
// code the same whatever the cache) and keeps the cheapest; 0 means none.
unsigned best_cache_bits(const std::vector<Token>& tokens, std::span<const std::uint32_t> argb) {
    // Both vectors are indexed by cache bits. Entry 0 of `cache` is a placeholder that keeps the
    // indices aligned; the loops over it start at 1, as a shift by 32 would be undefined.
    std::vector<Histogram> trial;
    std::vector<std::vector<std::uint32_t>> cache;
    for (unsigned bits = 0; bits <= kMaxCacheBits; ++bits) {
        trial.emplace_back(bits);
        cache.emplace_back(std::size_t{1} << bits, 0u);
    }
    Histogram copies(0);
    std::size_t pos = 0;
    for (const auto& t : tokens) {
        if (t.kind == TokenKind::Copy) {
            copies.add(t);
            // Copied pixels enter the caches too, or later literals would be looked up in a state
            // the decoder does not have.
            for (std::size_t i = 0; i < t.length; ++i) {
                const std::uint32_t key = 0x1e35a7bdu * argb[pos + i];
                for (unsigned bits = 1; bits <= kMaxCacheBits; ++bits) cache[bits][key >> (32 - bits)] = argb[pos + i];
            }
            pos += t.length;
            continue;
        }
        // Any token that is not a copy is taken as a one-pixel literal, so the scan has to run
        // before apply_color_cache.
        const std::uint32_t px = argb[pos++];
        // The same product as in cache_slot, computed once: each size just takes its top bits, for
        // example a shift by 22 for 10 bits.
        const std::uint32_t key = 0x1e35a7bdu * px;
        trial[0].add(t);
        for (unsigned bits = 1; bits <= kMaxCacheBits; ++bits) {
            std::uint32_t& slot = cache[bits][key >> (32 - bits)];
            // Fresh slots read as 0, as in a decoder's zeroed cache.
            if (slot == px) {
                trial[bits].add(Token{key >> (32 - bits), 1, TokenKind::CacheIndex});
            } else {
                trial[bits].add(t);
                slot = px;
            }
        }
    }
    unsigned best_bits = 0;
    double best_cost = 0;
    for (unsigned bits = 0; bits <= kMaxCacheBits; ++bits) {
        trial[bits].merge_copies(copies);
        const double cost = trial[bits].cost();
        // The strict comparison keeps the smaller cache on a tie.
        if (bits == 0 || cost < best_cost) {
            best_cost = cost;
            best_bits = bits;
        }
    }
    return best_bits;
}

struct CodeGroup {
    PrefixCode green, red, blue, alpha, distance;
};

CodeGroup build_group(const Histogram& h) {
    return {build_prefix_code(h.green), build_prefix_code(h.red), build_prefix_code(h.blue), build_prefix_code(h.alpha),
            build_prefix_code(h.distance)};
}

// Green goes first because its symbol tells the kind of token: below 256 a literal, 256 to 279 a
// copy length, from 280 a cache slot. A copy of length 10 has prefix symbol 6, so it writes green
// 262 and then the value 1 in 2 extra bits, followed by the distance in the same way.
void write_token(BitWriter& out, const CodeGroup& g, const Token& t) {
    switch (t.kind) {
        case TokenKind::Literal:
            write_symbol(out, g.green, (t.value >> 8) & 0xff);
            write_symbol(out, g.red, (t.value >> 16) & 0xff);
            write_symbol(out, g.blue, t.value & 0xff);
            write_symbol(out, g.alpha, t.value >> 24);
            break;
        case TokenKind::CacheIndex: write_symbol(out, g.green, 256 + kLengthPrefixes + t.value); break;
        case TokenKind::Copy: {
            const PrefixValue len = prefix_value(t.length);
            const PrefixValue dist = prefix_value(t.value);
            write_symbol(out, g.green, 256 + len.symbol);
            out.put_bits(len.extra, len.extra_bits);
            write_symbol(out, g.distance, dist.symbol);
            out.put_bits(dist.extra, dist.extra_bits);
            break;
        }
    }
}

}  // namespace

void write_coded_image(BitWriter& out, std::span<const std::uint32_t> argb, std::uint32_t xsize, std::uint32_t ysize,
                       ImageRole role) {
    const unsigned chain_depth = role == ImageRole::Main ? kMainChainDepth : kSubImageChainDepth;
    const HashChain chain = hash_chain(argb);
    std::vector<Token> tokens = backward_refs(argb, xsize, chain_depth, chain.view());
    const unsigned cache_bits = best_cache_bits(tokens, argb);
    if (cache_bits > 0) apply_color_cache(tokens, argb, cache_bits);
    if (argb.size() <= kMaxCheapestParsePixels) {
        // Second pass: the cheapest parse under the first pass's prices.
        std::vector<Token> refined = cheapest_refs(argb, xsize, chain_depth, chain.view(), cache_bits,
                                                   histogram_of(tokens, cache_bits).prices());
        // The prices describe the first parse, and the new one shifts the statistics, so it can
        // turn out dearer. Both are measured again from their own counts.
        if (histogram_of(refined, cache_bits).cost() < histogram_of(tokens, cache_bits).cost()) {
            tokens = std::move(refined);
        }
    }
    out.put_bits(cache_bits > 0 ? 1 : 0, 1);
    if (cache_bits > 0) out.put_bits(cache_bits, 4);

    MetaCodes meta;
    // The group flag exists for the main image alone. As the map is written as a sub-image, the
    // recursion ends after one level.
    if (role == ImageRole::Main) {
        meta = choose_meta_codes(tokens, xsize, ysize, cache_bits);
        out.put_bits(meta.groups > 1 ? 1 : 0, 1);
        if (meta.groups > 1) {
            out.put_bits(meta.tile_bits - 2, 3);
            // The group number lives in the red and green bytes.
            std::vector<std::uint32_t> entropy_image(meta.tile_group.size());
            // Group 300 is 0x12C and becomes 0x12C00: red 1, green 0x2C.
            for (std::size_t i = 0; i < entropy_image.size(); ++i) entropy_image[i] = meta.tile_group[i] << 8;
            write_coded_image(out, entropy_image, meta.tiles_x, meta.tiles_y, ImageRole::SubImage);
        }
    }
    // With a single group no map was written, so any tile fields left from the choice are dropped
    // and both loops below run on the defaults.
    if (meta.groups <= 1) meta = MetaCodes{};

    std::vector<Histogram> histograms(meta.groups, Histogram(cache_bits));
    std::size_t pos = 0;
    for (const auto& t : tokens) {
        // A copy is counted wholly in the group of its first pixel, even if it runs on into
        // another tile. The writing loop looks up the group at the same position, so each symbol
        // it writes was counted in the code it uses.
        histograms[group_at(meta, pos, xsize)].add(t);
        pos += t.length;
    }
    std::vector<CodeGroup> groups;
    groups.reserve(histograms.size());
    for (const auto& h : histograms) {
        groups.push_back(build_group(h));
        const CodeGroup& g = groups.back();
        // The order is fixed by the format: green, red, blue, alpha, distance, with the codes of
        // all groups ahead of the first token.
        for (const PrefixCode* code : {&g.green, &g.red, &g.blue, &g.alpha, &g.distance}) {
            write_prefix_code(out, *code);
        }
    }
    pos = 0;
    for (const auto& t : tokens) {
        write_token(out, groups[group_at(meta, pos, xsize)], t);
        pos += t.length;
    }
}

}  // namespace pixlane::vp8l
