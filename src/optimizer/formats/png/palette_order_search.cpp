#include "optimizer/formats/png/palette_order_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

namespace pixlane::png {
namespace {

// log2(1 + i / 1024) in 1/65536ths, by repeated squaring: integer only, so
// the estimate (and the ordering chosen with it) is the same on every system.
constexpr std::array<std::uint32_t, 1024> kLog2Fraction = [] {
    std::array<std::uint32_t, 1024> table{};
    for (std::uint64_t i = 0; i < 1024; ++i) {
        std::uint64_t x = (1024 + i) << 20;  // 1.x with 30 fraction bits
        std::uint32_t bits = 0;
        for (int bit = 15; bit >= 0; --bit) {
            // Squaring doubles the logarithm, so a result of 2 or more means the next binary digit
            // is 1, and halving brings x back below 2. For i = 512, 1.5 squared is 2.25: bit 15 is
            // set and 1.125 goes on. x stays below 2^31, so its square fits in 64 bits.
            x = (x * x) >> 30;
            if (x >= (std::uint64_t{2} << 30)) {
                x >>= 1;
                bits |= 1u << bit;
            }
        }
        table[i] = bits;
    }
    return table;
}();

// c * log2(c) in 1/65536ths (0 for 0).
std::uint64_t count_times_log(std::uint64_t c) {
    if (c < 2) return 0;
    const int e = 63 - std::countl_zero(c);
    // The ten bits below the leading one index the table: c = 3 gives e = 1 and index 512, that is
    // 1 + log2(1.5). From 2048 up, the lower bits are dropped.
    const std::uint64_t fraction = e >= 10 ? (c >> (e - 10)) & 1023 : (c << (10 - e)) & 1023;
    return c * ((std::uint64_t{static_cast<unsigned>(e)} << 16) + kLog2Fraction[fraction]);
}

struct Pair {
    std::uint16_t left, right;
    std::uint64_t count;
};

// A pair as the estimate reads it, packed (a count never reaches 2^32 within
// the pixel limits; larger ones keep the wide form).
struct PackedPair {
    std::uint8_t left, right;
    std::uint32_t count;
};

// The estimate works on the most frequent pairs only: the rare ones barely
// move it, and each trial ordering sums over all that are kept.
constexpr std::size_t kPairsEstimated = 2048;

// Higher is better: sum of c log c over the histogram of index differences
// of horizontal neighbours (the entropy of the Sub-filtered indices is the
// constant total log total minus this).
class DifferenceEstimate {
public:
    explicit DifferenceEstimate(const NeighbourPairs& p) : same_(p.same_side_by_side) {
        const std::size_t n = p.colours;
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b)
                if (const std::uint64_t c = p.left_of[a * n + b])
                    pairs_.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), c});
        if (pairs_.size() > kPairsEstimated) {
            std::stable_sort(pairs_.begin(), pairs_.end(),
                             [](const Pair& x, const Pair& y) { return x.count > y.count; });
            pairs_.resize(kPairsEstimated);
        }
        if (std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& q) { return q.count <= UINT32_MAX; }))
            for (const Pair& q : pairs_)
                packed_.push_back({static_cast<std::uint8_t>(q.left), static_cast<std::uint8_t>(q.right),
                                   static_cast<std::uint32_t>(q.count)});
    }

    std::uint64_t score(const std::vector<std::uint8_t>& position) const {
        std::array<std::uint64_t, 256> bins{};
        bins[0] = same_;
        if (packed_.size() == pairs_.size()) {
            // Four histograms filled in turn and added up: consecutive pairs
            // that land in one bin do not wait on each other's update.
            std::array<std::array<std::uint64_t, 256>, 4> part{};
            const std::uint8_t* pos = position.data();
            std::size_t i = 0;
            for (; i + 4 <= packed_.size(); i += 4)
                for (std::size_t j = 0; j < 4; ++j) {
                    const PackedPair& p = packed_[i + j];
                    part[j][static_cast<std::uint8_t>(pos[p.right] - pos[p.left])] += p.count;
                }
            for (; i < packed_.size(); ++i) {
                const PackedPair& p = packed_[i];
                part[0][static_cast<std::uint8_t>(pos[p.right] - pos[p.left])] += p.count;
            }
            for (std::size_t b = 0; b < 256; ++b) bins[b] += part[0][b] + part[1][b] + part[2][b] + part[3][b];
        } else {
            for (const Pair& p : pairs_)
                bins[static_cast<std::uint8_t>(position[p.right] - position[p.left])] += p.count;
        }
        std::uint64_t sum = 0;
        for (std::uint64_t c : bins) sum += count_times_log(c);
        return sum;
    }

private:
    std::uint64_t same_;
    std::vector<Pair> pairs_;
    std::vector<PackedPair> packed_;
};

std::vector<std::uint8_t> positions_of(const std::vector<std::uint8_t>& order) {
    std::vector<std::uint8_t> position(order.size());
    // Inverts the permutation: order {2, 0, 1} gives positions {1, 2, 0}. Each colour must occur
    // exactly once.
    for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<std::uint8_t>(i);
    return position;
}

std::vector<std::uint64_t> scores_of(const DifferenceEstimate& estimate,
                                     const std::vector<std::vector<std::uint8_t>>& orders) {
    std::vector<std::uint64_t> scores;
    for (const std::vector<std::uint8_t>& order : orders) scores.push_back(estimate.score(positions_of(order)));
    return scores;
}

// xorshift64*: a fixed sequence, the same everywhere.
struct MoveSource {
    // Must not be zero, since the shifts and xors would then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// The search stops early once a stretch of one move per colour pair (at
// least kLeastStretch moves, and an eighth of the moves allowed) gains less
// than 1/kStretchGainShare of what the moves before it gained. Measured on
// the large set's quantized 5K wallpapers and the PNGs of
// bench/png_bench.sh: half a move per pair stopped a 1920x1200 gray+alpha
// image's search early enough to cost 0.6 % of its output; with a whole
// one, together with the candidate ranking of the same change, no file of
// those sets came out more than 0.14 % larger, and in total none.
constexpr std::size_t kLeastStretch = 4096;
constexpr std::size_t kStretchesPerSearch = 8;
constexpr std::uint64_t kStretchGainShare = 2000;

}  // namespace

NeighbourPairs neighbour_pairs(const std::vector<std::uint8_t>& pixel_colour, std::size_t width, std::size_t colours) {
    NeighbourPairs p;
    p.colours = colours;
    p.left_of.assign(colours * colours, 0);
    p.above.assign(colours * colours, 0);
    for (std::size_t i = 1; i < pixel_colour.size(); ++i) {
        const std::uint8_t b = pixel_colour[i];
        // The first pixel of a row has no left neighbour; without this test it would be paired
        // with the last pixel of the row before.
        if (i % width != 0) {
            const std::uint8_t a = pixel_colour[i - 1];
            if (a != b)
                ++p.left_of[a * colours + b];
            else
                ++p.same_side_by_side;
        }
        if (i >= width) {
            const std::uint8_t up = pixel_colour[i - width];
            if (up != b) ++p.above[up * colours + b];
        }
    }
    return p;
}

// Takes pairs from the most frequent down and joins two colours when both still have a free end
// and lie on different paths. With edges 1-3, 0-3 and 0-1 in that order among four colours, the
// third would close a ring and is skipped, so the result is 0, 3, 1, 2.
std::vector<std::uint8_t> greedy_edge_path(const NeighbourPairs& pairs) {
    const std::size_t n = pairs.colours;
    struct Edge {
        std::uint64_t count;
        std::uint8_t a, b;
    };
    std::vector<Edge> edges;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            if (const std::uint64_t c = pairs.together(a, b))
                edges.push_back({c, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.count > y.count; });

    // n means no neighbour. Slot 0 fills first, so a colour with slot 1 set is inside a path and
    // takes no more edges.
    std::vector<std::array<std::size_t, 2>> link(n, {n, n});
    // Union-find over the paths: two colours with the same root are already connected.
    std::vector<std::size_t> group(n);
    std::iota(group.begin(), group.end(), std::size_t{0});
    auto group_of = [&](std::size_t x) {
        while (group[x] != x) x = group[x] = group[group[x]];
        return x;
    };
    for (const Edge& e : edges) {
        if (link[e.a][1] != n || link[e.b][1] != n) continue;  // no free end
        const std::size_t ga = group_of(e.a), gb = group_of(e.b);
        if (ga == gb) continue;
        group[ga] = gb;
        link[e.a][link[e.a][0] == n ? 0 : 1] = e.b;
        link[e.b][link[e.b][0] == n ? 0 : 1] = e.a;
    }
    std::vector<bool> placed(n, false);
    std::vector<std::uint8_t> order;
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start] || link[start][1] != n) continue;  // walk each path from an end
        for (std::size_t previous = n, at = start; at != n;) {
            placed[at] = true;
            order.push_back(static_cast<std::uint8_t>(at));
            // Steps to the neighbour it did not come from; at the far end that is n, which ends
            // the walk. A colour without links forms a path of its own.
            const std::size_t next = link[at][0] != previous ? link[at][0] : link[at][1];
            previous = at;
            at = next != n && !placed[next] ? next : n;
        }
    }
    return order;
}

std::vector<std::uint64_t> estimated_scores(const NeighbourPairs& pairs,
                                            const std::vector<std::vector<std::uint8_t>>& orders) {
    return scores_of(DifferenceEstimate(pairs), orders);
}

std::vector<std::uint8_t> searched_order(const NeighbourPairs& pairs,
                                         const std::vector<std::vector<std::uint8_t>>& seeds, std::size_t moves,
                                         const SearchWorthCheck& worth_going_on, std::size_t check_after) {
    const std::size_t n = pairs.colours;
    const DifferenceEstimate estimate(pairs);
    const std::vector<std::uint64_t> seed_scores = scores_of(estimate, seeds);
    const auto first_best = std::max_element(seed_scores.begin(), seed_scores.end());
    std::vector<std::uint8_t> order = seeds[static_cast<std::size_t>(first_best - seed_scores.begin())];
    std::uint64_t best = *first_best;
    if (n < 3) return order;

    const std::vector<std::uint8_t> seed = order;
    std::vector<std::uint8_t> position = positions_of(order);
    MoveSource source;
    const std::uint64_t seed_best = best;
    const std::size_t stretch = std::max({kLeastStretch, n * n, moves / kStretchesPerSearch});
    const std::size_t check_at = check_after ? std::min(check_after, stretch) : stretch;
    std::uint64_t stretch_start = best;
    for (std::size_t m = 0; m < moves; ++m) {
        if (m == check_at && worth_going_on && !worth_going_on(seed, order)) break;
        if (m > 0 && m % stretch == 0) {
            if ((best - stretch_start) * kStretchGainShare < best - seed_best) break;
            stretch_start = best;
        }
        const std::uint64_t r = source.next();
        const std::size_t a = (r >> 1) % n, b = (r >> 20) % n;
        if (a == b) continue;
        const std::size_t lo = std::min(a, b), hi = std::max(a, b);
        // Either the run from lo to hi reversed, or its first `shift`
        // entries moved to its end.
        const bool reverse = (r & 1) != 0;
        const std::size_t length = hi - lo + 1;
        // Mostly one colour moved (the cheapest kind to accept), now and
        // then a whole block.
        const std::uint64_t kind = source.next();
        const std::size_t shift = kind % 4 == 0   ? 1 + static_cast<std::size_t>((kind >> 2) % (length - 1))
                                  : kind % 4 == 1 ? length - 1
                                                  : 1;
        auto apply = [&](bool undo) {
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(lo);
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(hi) + 1;
            if (reverse)
                std::reverse(first, last);
            else
                std::rotate(first, first + static_cast<std::ptrdiff_t>(undo ? length - shift : shift), last);
            for (std::size_t k = lo; k <= hi; ++k) position[order[k]] = static_cast<std::uint8_t>(k);
        };
        apply(false);
        const std::uint64_t s = estimate.score(position);
        if (s > best)
            best = s;
        else
            apply(true);
    }
    return order;
}

}  // namespace pixlane::png
