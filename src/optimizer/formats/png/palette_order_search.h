// Palette orderings built from which colours sit next to each other in the
// image. With row filters an index is coded as its difference from a
// neighbour's, so an ordering that makes those differences repeat compresses
// better; how much is estimated from the neighbour pairs alone, without
// touching the pixels again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pixlane::png {

// How often colour a sits directly left of (or above) colour b, a != b,
// at [a * colours + b], plus the pairs of equal colours side by side.
struct NeighbourPairs {
    std::size_t colours = 0;
    std::vector<std::uint64_t> left_of;
    std::vector<std::uint64_t> above;
    std::uint64_t same_side_by_side = 0;

    std::uint64_t together(std::size_t a, std::size_t b) const {
        const std::size_t ab = a * colours + b, ba = b * colours + a;
        return left_of[ab] + left_of[ba] + above[ab] + above[ba];
    }
};

// `pixel_colour`: every pixel's colour number (< colours), rows of `width`.
NeighbourPairs neighbour_pairs(const std::vector<std::uint8_t>& pixel_colour, std::size_t width, std::size_t colours);

// A path through the colours built from the pairs seen together most often:
// each pair joins two path ends unless it would close a loop; the paths are
// then laid end to end.
std::vector<std::uint8_t> greedy_edge_path(const NeighbourPairs& pairs);

// The estimate of each ordering (higher is better).
std::vector<std::uint64_t> estimated_scores(const NeighbourPairs& pairs,
                                            const std::vector<std::vector<std::uint8_t>>& orders);

// Whether the search goes on past its first stretch, given the seed it
// started from and the ordering it has reached.
using SearchWorthCheck =
    std::function<bool(const std::vector<std::uint8_t>& seed, const std::vector<std::uint8_t>& reached)>;

// Starting from the seed ordering the estimate likes best, moves colours or
// blocks of them and reverses runs of the ordering while that shrinks the
// estimated size of the horizontally differenced indices. `moves` bounds the
// work, and `worth_going_on` (when set) is asked once, after the first
// stretch of moves or after `check_after` moves when that is fewer (0: the
// stretch); the result depends only on the inputs (fixed pseudo-random
// sequence, integer sums).
std::vector<std::uint8_t> searched_order(const NeighbourPairs& pairs,
                                         const std::vector<std::vector<std::uint8_t>>& seeds, std::size_t moves,
                                         const SearchWorthCheck& worth_going_on = {}, std::size_t check_after = 0);

}  // namespace pixlane::png
