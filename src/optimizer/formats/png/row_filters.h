// PNG row filters (None, Sub, Up, Average, Paeth), their inverses, and the
// strategies that choose a filter for every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/uninitialized_bytes.h"

namespace pixlane::png {

class Deflater;

inline constexpr unsigned kFilterCount = 5;

enum class FilterStrategy : std::uint8_t {
    None,           // filter 0 on every row
    Sub,            // filter 1 on every row
    MinEntropy,     // per row: lowest entropy of the filtered bytes
    FewestBigrams,  // per row: fewest distinct byte pairs
    BigramEntropy,  // per row: lowest entropy of the byte pairs
    BruteForce,     // per row: smallest compressed size given the rows before it
};

// Unfiltered image as rows of `row_bytes`, filtered row by row into a stream
// of (filter byte, row) records. `bpp` is the filter's byte distance (>= 1).
struct RowImage {
    std::span<const std::uint8_t> rows;
    std::size_t row_bytes = 0;
    std::size_t height = 0;
    unsigned bpp = 1;
};

// The filtered stream into `out` (its memory reused).
void filtered_image(const RowImage& image, FilterStrategy strategy, UninitializedBytes& out);
UninitializedBytes filtered_image(const RowImage& image, FilterStrategy strategy);

// Reverses the filter of one row in place; false for an unknown filter type.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t row_bytes,
                  unsigned bpp);

}  // namespace pixlane::png
