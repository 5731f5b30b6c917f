/*
 * Turns token counts into two kinds of estimate: a bit price per symbol, which a cost-driven parse
 * adds up along its paths, and a total size, by which whole token sequences are compared. The
 * merges sum counts gathered separately, so that they can be priced as one code group.
 */
#include "optimizer/formats/webp/histogram.h"

#include <cmath>

#include "optimizer/formats/webp/prefix_code.h"

namespace pixlane::vp8l {
namespace {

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

// Sized by `into`, so `from` must be at least as long: merged histograms need the same cache size.
template <class C>
void add_counts(C& into, const C& from) {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] += from[i];
}

template <class C, class P>
void fill_prices(const C& counts, P& prices) {
    double total = 0;
    for (const auto n : counts) total += n;
    // Symbols not seen yet stay possible, at a price above any seen one.
    const double unseen = total > 0 ? std::log2(total) + 2.0 : 8.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        prices[i] = static_cast<float>(counts[i] > 0 ? std::log2(total / counts[i]) : unseen);
    }
}

}  // namespace

CostModel Histogram::prices() const {
    CostModel m;
    m.green.resize(green.size());
    fill_prices(green, m.green);
    fill_prices(red, m.red);
    fill_prices(blue, m.blue);
    fill_prices(alpha, m.alpha);
    fill_prices(distance, m.distance);
    return m;
}

void Histogram::merge(const Histogram& other) {
    add_counts(green, other.green);
    add_counts(red, other.red);
    add_counts(blue, other.blue);
    add_counts(alpha, other.alpha);
    add_counts(distance, other.distance);
    extra_bits += other.extra_bits;
}

void Histogram::merge_copies(const Histogram& other) {
    // The 24 length symbols sit at 256 to 279 whatever the cache size, so differing green sizes
    // are fine here.
    for (unsigned i = 0; i < kLengthPrefixes; ++i) green[256 + i] += other.green[256 + i];
    add_counts(distance, other.distance);
    extra_bits += other.extra_bits;
}

double Histogram::cost() const {
    return alphabet_cost(green) + alphabet_cost(red) + alphabet_cost(blue) + alphabet_cost(alpha) +
           alphabet_cost(distance) + extra_bits;
}

}  // namespace pixlane::vp8l
