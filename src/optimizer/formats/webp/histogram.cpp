#include "optimizer/formats/webp/histogram.h"

#include <cmath>
#include <span>

namespace pixlane::vp8l {
namespace {

// Bits of an ideal entropy code for these counts.
double entropy_bits(std::span<const std::uint32_t> histogram) {
    double total = 0;
    double sum_x_log_x = 0;
    for (const auto n : histogram) {
        if (n == 0) continue;
        const double x = n;
        total += x;
        sum_x_log_x += x * std::log2(x);
    }
    if (total == 0) return 0;
    return total * std::log2(total) - sum_x_log_x;
}

// Rough price of describing one used symbol's length in a code header.
constexpr double kHeaderBitsPerSymbol = 3.0;
constexpr double kHeaderBitsPerCode = 12.0;

// An alphabet with at most one used symbol costs a flat 4 bits. With 10 used symbols the allowance
// is 12 + 3 * 10 = 42 bits on top of the entropy.
template <class C>
double alphabet_cost(const C& counts) {
    std::size_t used = 0;
    for (const auto n : counts) used += n != 0;
    return entropy_bits(std::span<const std::uint32_t>(counts.data(), counts.size())) +
           (used > 1 ? kHeaderBitsPerCode + kHeaderBitsPerSymbol * static_cast<double>(used) : 4.0);
}

}  // namespace

double Histogram::cost() const {
    return alphabet_cost(green) + alphabet_cost(red) + alphabet_cost(blue) + alphabet_cost(alpha) +
           alphabet_cost(distance) + extra_bits;
}

}  // namespace pixlane::vp8l
