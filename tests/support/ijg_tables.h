// The quantization tables an IJG-style encoder writes: the base tables of
// T.81 Annex K (K.1 and K.2, natural order) scaled for a quality.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace pixlane::test {

// Stored row by row, so an entry sits at 8 * row + column. Quality 50 gives exactly these values.
inline constexpr int kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr int kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the natural index of the k-th zigzag coefficient: entry 2 is 8, the first column of
// the second row.
inline constexpr int kZigzagToNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// `base` scaled for quality q (1..100), in zigzag order.
inline std::array<std::uint8_t, 64> ijg_table(const int (&base)[64], int q) {
    // A percentage: quality 25 gives 200, 50 gives 100, 90 gives 20 and 100 gives 0. q must be at
    // least 1, since it divides.
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    std::array<std::uint8_t, 64> table{};
    for (std::size_t k = 0; k < 64; ++k) {
        // Adding 50 rounds to nearest: at quality 90 the first luma entry is (16 * 20 + 50) / 100
        // = 3. The clamp lifts the zeros of quality 100 to 1 and holds coarse entries to what a
        // byte can store.
        table[k] = static_cast<std::uint8_t>(std::clamp((base[kZigzagToNatural[k]] * scale + 50) / 100, 1, 255));
    }
    return table;
}

}  // namespace pixlane::test
