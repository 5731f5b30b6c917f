#include "optimizer/formats/webp/histogram.h"

#include "optimizer/formats/webp/prefix_code.h"

namespace pixlane::vp8l {
namespace {

// Rough price of describing one used symbol's length in a code header.
constexpr double kHeaderBitsPerSymbol = 3.0;
constexpr double kHeaderBitsPerCode = 12.0;

template <class C>
double alphabet_cost(const C& counts) {
    std::size_t used = 0;
    for (const auto n : counts) used += n != 0;
    return entropy_bits(std::span<const std::uint32_t>(counts.data(), counts.size())) +
           (used > 1 ? kHeaderBitsPerCode + kHeaderBitsPerSymbol * static_cast<double>(used) : 4.0);
}

template <class C>
void add_counts(C& into, const C& from) {
    for (std::size_t i = 0; i < into.size(); ++i) into[i] += from[i];
}

}  // namespace

void Histogram::merge(const Histogram& other) {
    add_counts(green, other.green);
    add_counts(red, other.red);
    add_counts(blue, other.blue);
    add_counts(alpha, other.alpha);
    add_counts(distance, other.distance);
    extra_bits += other.extra_bits;
}

double Histogram::cost() const {
    return alphabet_cost(green) + alphabet_cost(red) + alphabet_cost(blue) + alphabet_cost(alpha) +
           alphabet_cost(distance) + extra_bits;
}

}  // namespace pixlane::vp8l
