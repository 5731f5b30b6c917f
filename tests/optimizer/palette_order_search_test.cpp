// Palette orderings from neighbour pairs: a ramp of colours numbered in a
// scrambled order must come back as the ramp, from either ordering builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "optimizer/formats/png/palette_order_search.h"

namespace pixlane::png {
namespace {

constexpr std::size_t kColours = 12;
// The ramp's k-th shade has colour number kScrambled[k].
constexpr std::uint8_t kScrambled[kColours] = {7, 2, 11, 0, 9, 4, 1, 10, 5, 8, 3, 6};

// Rows of the ramp, each shade a run of `run` pixels; every other row
// starts a few pixels later so that the vertical pairs differ too.
std::vector<std::uint8_t> ramp_pixels(std::size_t run, std::size_t rows) {
    const std::size_t width = kColours * run;
    std::vector<std::uint8_t> pixels;
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t shift = y % 2 ? run / 2 : 0;
            pixels.push_back(kScrambled[std::min(kColours - 1, (x + shift) / run)]);
        }
    return pixels;
}

// Each shade's neighbours in the ramp sit next to it in the ordering, all
// one way round.
void expect_ramp(const std::vector<std::uint8_t>& order) {
    ASSERT_EQ(order.size(), kColours);
    std::vector<std::uint8_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < kColours; ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
    std::vector<int> position(kColours);
    for (std::size_t i = 0; i < kColours; ++i) position[order[i]] = static_cast<int>(i);
    const int step = position[kScrambled[1]] - position[kScrambled[0]];
    EXPECT_EQ(std::abs(step), 1);
    for (std::size_t k = 1; k < kColours; ++k)
        EXPECT_EQ(position[kScrambled[k]] - position[kScrambled[k - 1]], step) << "shade " << k;
}

TEST(PaletteOrderSearch, RampInScrambledNumbersComesBackAsTheRamp) {
    const std::size_t run = 8;
    const NeighbourPairs pairs = neighbour_pairs(ramp_pixels(run, 6), kColours * run, kColours);
    {
        SCOPED_TRACE("greedy path");
        expect_ramp(greedy_edge_path(pairs));
    }

    // From the ramp spoiled by a reversed run and a shade put elsewhere, by
    // search alone (both kinds of move are needed).
    std::vector<std::uint8_t> spoiled(kScrambled, kScrambled + kColours);
    std::reverse(spoiled.begin() + 2, spoiled.begin() + 7);
    std::rotate(spoiled.begin() + 8, spoiled.begin() + 9, spoiled.end());
    {
        SCOPED_TRACE("search");
        expect_ramp(searched_order(pairs, {spoiled}, 20'000));
    }
    std::vector<std::uint8_t> numbering(kColours);
    std::iota(numbering.begin(), numbering.end(), std::uint8_t{0});
    // The better seed is taken, and no moves leave it as it is.
    EXPECT_EQ(searched_order(pairs, {numbering, greedy_edge_path(pairs)}, 0), greedy_edge_path(pairs));
}

// The check is asked once, after the first stretch of moves (one per
// colour pair: 40,000 here) or after the moves asked for when fewer, with
// the seed the search started from and the ordering reached: told no, the
// search ends there; told yes, it runs as without a check.
TEST(PaletteOrderSearch, WorthCheckAfterTheFirstStretchCanEndTheSearch) {
    constexpr std::size_t kMany = 200, kWidth = 256;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < kWidth * 64; ++i) {
        std::uint32_t h = i * 0x9E3779B1u;
        h ^= h >> 15;
        pixels.push_back(static_cast<std::uint8_t>((h * 0x2C1B3C6Du >> 16) % kMany));
    }
    const NeighbourPairs pairs = neighbour_pairs(pixels, kWidth, kMany);
    std::vector<std::uint8_t> numbering(kMany);
    std::iota(numbering.begin(), numbering.end(), std::uint8_t{0});
    const std::vector<std::uint8_t> whole = searched_order(pairs, {numbering}, 100'000);
    // check_after, and the moves made when the check is asked.
    for (const auto& [check_after, checked_at] :
         {std::pair<std::size_t, std::size_t>{0, kMany * kMany}, {4096, 4096}, {90'000, kMany * kMany}}) {
        const std::vector<std::uint8_t> reached = searched_order(pairs, {numbering}, checked_at);
        ASSERT_NE(reached, whole) << "the search must still move after " << checked_at << " moves";
        for (const bool go_on : {false, true}) {
            std::vector<std::vector<std::uint8_t>> asked;
            const std::vector<std::uint8_t> got = searched_order(
                pairs, {numbering}, 100'000,
                [&](const std::vector<std::uint8_t>& seed, const std::vector<std::uint8_t>& at) {
                    asked.push_back(seed);
                    asked.push_back(at);
                    return go_on;
                },
                check_after);
            ASSERT_EQ(asked.size(), 2u) << check_after << " " << go_on;
            EXPECT_EQ(asked[0], numbering);
            EXPECT_EQ(asked[1], reached) << check_after;
            EXPECT_EQ(got, go_on ? whole : reached) << check_after;
        }
    }
}

TEST(PaletteOrderSearch, CountsPairsOnlyWithinRows) {
    // Two rows of two pixels: 0 1 / 2 3. Pixel 2 is not right of pixel 1.
    const NeighbourPairs pairs = neighbour_pairs({0, 1, 2, 3}, 2, 4);
    EXPECT_EQ(pairs.left_of[0 * 4 + 1], 1u);
    EXPECT_EQ(pairs.left_of[2 * 4 + 3], 1u);
    EXPECT_EQ(pairs.left_of[1 * 4 + 2], 0u);
    EXPECT_EQ(pairs.above[0 * 4 + 2], 1u);
    EXPECT_EQ(pairs.above[1 * 4 + 3], 1u);
    EXPECT_EQ(pairs.together(1, 0), 1u);
    EXPECT_EQ(pairs.same_side_by_side, 0u);
}

}  // namespace
}  // namespace pixlane::png
