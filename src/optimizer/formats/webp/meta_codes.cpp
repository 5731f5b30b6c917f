/*
 * Decides whether an image gains from several groups of prefix codes, and which tile uses which
 * group. Tokens are counted per tile, the tiles are ranked by how many bits their tokens cost, and
 * a k-means style search regroups them for a few group counts. Each candidate is priced as coded
 * data plus code headers plus tile map and must beat the estimate for one shared histogram. When
 * none does, a default MetaCodes comes back, which group_at() reads as group 0 everywhere.
 */
#include "optimizer/formats/webp/meta_codes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "optimizer/formats/webp/histogram.h"

namespace pixlane::vp8l {
namespace {

constexpr std::size_t kMinPixels = 128 * 128;
// A target, not a hard cap: tiles stop growing at kMaxTileBits even if more than this remain.
constexpr std::size_t kMaxTiles = 1600;
constexpr unsigned kMinTileBits = 4;
constexpr unsigned kMaxTileBits = 9;
// Measured on photos and screenshots: 4-16 groups catch nearly all the gain.
constexpr unsigned kMinGroups = 4;
constexpr unsigned kMaxGroups = 16;
constexpr unsigned kRefineRounds = 4;
// Price in bits of a symbol a group's code does not yet hold.
constexpr double kUnseenSymbolBits = 18.0;

// All five alphabets flattened into one symbol space.
struct SymbolSpace {
    // Each offset is computed from the one before it, and members initialise in declaration order,
    // so this order must match the constructor's.
    std::size_t green, red, blue, alpha, distance, size;
    explicit SymbolSpace(const Histogram& h)
        : green(0),
          red(h.green.size()),
          blue(red + 256),
          alpha(blue + 256),
          distance(alpha + 256),
          size(distance + kDistancePrefixes) {}
};

struct SparseCount {
    std::uint32_t symbol;
    std::uint32_t count;
};

// Keeps just the non-zero counts, so pricing a tile takes time by the symbols it uses and not by
// the whole symbol space.
std::vector<SparseCount> sparse(const Histogram& h, const SymbolSpace& space) {
    std::vector<SparseCount> out;
    auto add = [&](const auto& counts, std::size_t base) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] != 0) out.push_back({static_cast<std::uint32_t>(base + i), counts[i]});
        }
    };
    add(h.green, space.green);
    add(h.red, space.red);
    add(h.blue, space.blue);
    add(h.alpha, space.alpha);
    add(h.distance, space.distance);
    return out;
}

// Counts of one group over the flattened symbol space.
struct GroupCounts {
    std::vector<std::uint32_t> counts;
    double extra_bits = 0;
};

// Rough price of describing one used symbol's length in a code header.
constexpr double kHeaderBitsPerSymbol = 3.0;
constexpr double kHeaderBitsPerCode = 12.0;

// Visits half-open ranges. Each alphabet has a prefix code of its own, so totals must never run
// across a boundary.
template <class Visit>
void for_each_alphabet(const SymbolSpace& space, Visit visit) {
    visit(space.green, space.red);
    visit(space.red, space.blue);
    visit(space.blue, space.alpha);
    visit(space.alpha, space.distance);
    visit(space.distance, space.size);
}

// Entropy of each alphabet plus a rough header price. Two symbols counted 4 times each give 8 * 3
// - (8 + 8) = 8 data bits and 12 + 3 * 2 = 18 header bits.
double group_cost(const GroupCounts& g, const SymbolSpace& space) {
    double bits = g.extra_bits;
    for_each_alphabet(space, [&](std::size_t begin, std::size_t end) {
        double total = 0, sum_x_log_x = 0;
        std::size_t used = 0;
        for (std::size_t s = begin; s < end; ++s) {
            const double n = g.counts[s];
            if (n == 0) continue;
            ++used;
            total += n;
            sum_x_log_x += n * std::log2(n);
        }
        if (total > 0) bits += total * std::log2(total) - sum_x_log_x;
        // An alphabet with no symbol or a lone one has zero entropy and a short header, hence the
        // flat price.
        bits += used > 1 ? kHeaderBitsPerCode + kHeaderBitsPerSymbol * static_cast<double>(used) : 4.0;
    });
    return bits;
}

// Per-symbol bit prices of coding with this group's own statistics.
std::vector<float> symbol_prices(const GroupCounts& g, const SymbolSpace& space) {
    // Unseen symbols keep this price, so a tile can still move to a group that lacks some of its
    // symbols. In an alphabet the group never uses, every symbol keeps it.
    std::vector<float> price(space.size, static_cast<float>(kUnseenSymbolBits));
    for_each_alphabet(space, [&](std::size_t begin, std::size_t end) {
        double total = 0;
        for (std::size_t s = begin; s < end; ++s) total += g.counts[s];
        if (total == 0) return;
        for (std::size_t s = begin; s < end; ++s) {
            if (g.counts[s] != 0) price[s] = static_cast<float>(std::log2(total / g.counts[s]));
        }
    });
    return price;
}

// A default value has 0 groups, which choose_meta_codes() reads as "no clustering won".
struct Clustering {
    std::vector<std::uint32_t> assignment;
    std::uint32_t groups = 0;
    double cost = 0;
};

// Alternates between summing each group's counts and moving each tile to the group that codes it
// cheapest. `by_busyness` must hold every tile index once, and k must not exceed the tile count if
// each group is to start with a tile.
Clustering cluster_tiles(const std::vector<std::vector<SparseCount>>& counts, const std::vector<double>& extra_bits,
                         const std::vector<std::uint32_t>& by_busyness, unsigned k, const SymbolSpace& space) {
    const std::size_t n = counts.size();
    Clustering c;
    c.assignment.assign(n, 0);
    // Start from bands of tiles ordered by bits per pixel: flat areas and
    // busy areas are the split that matters most.
    for (std::size_t rank = 0; rank < n; ++rank) {
        // With 10 tiles and k = 4, ranks 0-2 go to group 0, 3-4 to group 1, 5-7 to group 2 and 8-9
        // to group 3.
        c.assignment[by_busyness[rank]] = static_cast<std::uint32_t>(rank * k / n);
    }
    // The exit sits in the middle: the last round only sums and prices, so the cost returned
    // belongs to the final assignment.
    for (unsigned round = 0;; ++round) {
        std::vector<GroupCounts> merged(k, GroupCounts{std::vector<std::uint32_t>(space.size, 0), 0});
        for (std::size_t t = 0; t < n; ++t) {
            GroupCounts& g = merged[c.assignment[t]];
            for (const auto& sc : counts[t]) g.counts[sc.symbol] += sc.count;
            g.extra_bits += extra_bits[t];
        }
        if (round == kRefineRounds) {
            // Empty groups are dropped by renumbering.
            std::vector<std::uint32_t> renumber(k, 0);
            std::vector<bool> used(k, false);
            for (const auto g : c.assignment) used[g] = true;
            // Numbers stay dense and in order: if group 1 of 4 is empty, groups 0, 2, 3 become 0,
            // 1, 2.
            for (unsigned g = 0; g < k; ++g) {
                if (!used[g]) continue;
                renumber[g] = c.groups++;
                c.cost += group_cost(merged[g], space);
            }
            for (auto& g : c.assignment) g = renumber[g];
            // The entropy image itself: a few bits per tile at most.
            c.cost += static_cast<double>(n) * std::log2(static_cast<double>(c.groups)) * 0.5;
            return c;
        }
        // Every group's price of a symbol side by side, so one pass over a
        // tile's symbols prices it in all groups at once (each group's sum
        // still adds the same terms in the same order).
        std::vector<float> prices(space.size * k);
        for (unsigned g = 0; g < k; ++g) {
            const std::vector<float> own = symbol_prices(merged[g], space);
            for (std::size_t s = 0; s < space.size; ++s) prices[s * k + g] = own[s];
        }
        // Extra bits are left out here because a tile pays the same amount in any group.
        std::vector<float> bits(k);
        for (std::size_t t = 0; t < n; ++t) {
            std::fill(bits.begin(), bits.end(), 0.0f);
            for (const auto& sc : counts[t]) {
                const float* price = &prices[std::size_t{sc.symbol} * k];
                const auto count = static_cast<float>(sc.count);
                for (unsigned g = 0; g < k; ++g) bits[g] += price[g] * count;
            }
            // The cheapest group, the lowest number among equals.
            std::uint32_t best_group = 0;
            for (unsigned g = 1; g < k; ++g) {
                if (bits[g] < bits[best_group]) best_group = g;
            }
            // Prices were fixed before this loop, so moving one tile does not affect the choice
            // for the next.
            c.assignment[t] = best_group;
        }
    }
}

}  // namespace

MetaCodes choose_meta_codes(std::span<const Token> tokens, std::uint32_t xsize, std::uint32_t ysize,
                            unsigned cache_bits) {
    MetaCodes single;
    if (std::size_t{xsize} * ysize < kMinPixels) return single;
    MetaCodes meta;
    meta.tile_bits = kMinTileBits;
    // Rounds up so that a partial tile at the edge counts: 100 pixels with 16-pixel tiles give 7.
    // It reads tile_bits by reference and so follows the loop below.
    auto tiles_along = [&](std::uint32_t size) { return (size + (1u << meta.tile_bits) - 1) >> meta.tile_bits; };
    // For 1000x1000 pixels, 16-pixel tiles would give 63 * 63 = 3969, so the side grows to 32 and
    // gives 32 * 32 = 1024.
    while (meta.tile_bits < kMaxTileBits && std::size_t{tiles_along(xsize)} * tiles_along(ysize) > kMaxTiles) {
        ++meta.tile_bits;
    }
    meta.tiles_x = tiles_along(xsize);
    meta.tiles_y = tiles_along(ysize);
    const std::size_t tile_count = std::size_t{meta.tiles_x} * meta.tiles_y;
    if (tile_count < 4) return single;

    std::vector<Histogram> tiles(tile_count, Histogram(cache_bits));
    Histogram all(cache_bits);
    // Identity numbering first, so group_at() yields the tile itself.
    meta.tile_group.resize(tile_count);
    std::iota(meta.tile_group.begin(), meta.tile_group.end(), 0u);
    std::size_t pos = 0;
    for (const auto& t : tokens) {
        // A copy is counted whole in the tile where it starts, even if it runs on into others.
        // group_at() does not check its range, so the tokens must not cover more pixels than the
        // image has.
        tiles[group_at(meta, pos, xsize)].add(t);
        all.add(t);
        pos += t.length;
    }

    const SymbolSpace space(all);
    std::vector<std::vector<SparseCount>> counts;
    counts.reserve(tile_count);
    std::vector<double> busyness(tile_count);
    std::vector<double> extra_bits(tile_count);
    for (std::size_t i = 0; i < tile_count; ++i) {
        extra_bits[i] = tiles[i].extra_bits;
        counts.push_back(sparse(tiles[i], space));
        double tokens_in_tile = 0;
        for (const auto& sc : counts.back()) {
            // A token has one symbol in the green alphabet, be it a literal, a copy length or a
            // cache slot, so this sum counts tokens.
            if (sc.symbol < space.red) tokens_in_tile += sc.count;
        }
        // A tile covered by copies from elsewhere may have no tokens; it ranks as the flattest
        // instead of dividing by zero.
        busyness[i] = tokens_in_tile > 0 ? tiles[i].cost() / tokens_in_tile : 0;
    }
    std::vector<std::uint32_t> order(tile_count);
    std::iota(order.begin(), order.end(), 0u);
    // Stable, so tiles of equal busyness keep their order and the result is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return busyness[a] < busyness[b]; });

    // The sparse counts and extra bits now hold all that clustering needs, so the full histograms
    // can go first.
    tiles.clear();
    tiles.shrink_to_fit();

    double best_cost = all.cost();
    Clustering best;
    // Tries 4, 8 and 16 groups, but no more than there are tiles. On equal cost the earlier,
    // smaller k stays.
    for (unsigned k = kMinGroups; k <= kMaxGroups && k <= tile_count; k *= 2) {
        Clustering c = cluster_tiles(counts, extra_bits, order, k, space);
        if (c.cost < best_cost) {
            best_cost = c.cost;
            best = std::move(c);
        }
    }
    // One group left after dropping empty ones would need a tile map that says nothing, so it is
    // treated like no win.
    if (best.groups <= 1) return single;
    meta.groups = best.groups;
    meta.tile_group = std::move(best.assignment);
    return meta;
}

}  // namespace pixlane::vp8l
