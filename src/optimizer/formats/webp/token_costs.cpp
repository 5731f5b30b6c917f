/*
 * Prices every copy length once, prefix symbol plus extra bits, so that later lookups need no
 * prefix split; entry 0 stays 0.
 */
#include "optimizer/formats/webp/token_costs.h"

namespace pixlane::vp8l {

TokenCosts::TokenCosts(const CostModel& model) : model_(model), length_(kMaxCopyLength + 1, 0.0f) {
    for (std::uint32_t len = 1; len <= kMaxCopyLength; ++len) {
        const PrefixValue p = prefix_value(len);
        length_[len] = model.green[256 + p.symbol] + static_cast<float>(p.extra_bits);
    }
}

}  // namespace pixlane::vp8l
