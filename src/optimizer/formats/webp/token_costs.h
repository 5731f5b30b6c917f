// What each token costs in bits under a CostModel: the prices the cheapest
// parse (cheapest_refs) weighs its choices by.
#pragma once

#include <cstdint>
#include <vector>

#include "optimizer/formats/webp/backward_refs.h"

namespace pixlane::vp8l {

class TokenCosts {
public:
    explicit TokenCosts(const CostModel& model);

    float literal(std::uint32_t argb) const {
        return model_.green[(argb >> 8) & 0xff] + model_.red[(argb >> 16) & 0xff] + model_.blue[argb & 0xff] +
               model_.alpha[argb >> 24];
    }
    float cache_hit(std::uint32_t slot) const { return model_.green[256 + kLengthPrefixes + slot]; }
    // A copy's length (1..kMaxCopyLength): its prefix symbol and extra bits.
    float copy_length(std::uint32_t length) const { return length_[length]; }
    // A copy's distance code: its prefix symbol and extra bits.
    float copy_distance(std::uint32_t code) const {
        const PrefixValue p = prefix_value(code);
        return model_.distance[p.symbol] + static_cast<float>(p.extra_bits);
    }

private:
    CostModel model_;            // a copy (a few KiB), read in the inner loop without a reference to follow
    std::vector<float> length_;  // by length
};

}  // namespace pixlane::vp8l
