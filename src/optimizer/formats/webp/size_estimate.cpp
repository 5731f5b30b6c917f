#include "optimizer/formats/webp/size_estimate.h"

#include <algorithm>
#include <vector>

#include "optimizer/formats/webp/backward_refs.h"
#include "optimizer/formats/webp/histogram.h"

namespace pixlane::vp8l {
namespace {

// One step finds most repeats a deeper walk would (the most recent position
// with the same pixel pair); more steps cost time and changed the estimate
// by a few percent at most.
constexpr unsigned kChainSteps = 1;
constexpr unsigned kCacheBits = 10;

double coded_bytes(const std::vector<Token>& tokens, unsigned cache_bits) {
    Histogram histogram(cache_bits);
    for (const auto& t : tokens) histogram.add(t);
    return histogram.cost() / 8;
}

}  // namespace

double estimated_coded_bytes(std::span<const std::uint32_t> argb, std::uint32_t xsize) {
    std::vector<Token> tokens;
    {
        const HashChain chain = hash_chain(argb);
        tokens = backward_refs(argb, xsize, kChainSteps, chain.view());
    }
    const double plain = coded_bytes(tokens, 0);
    apply_color_cache(tokens, argb, kCacheBits);
    return std::min(plain, coded_bytes(tokens, kCacheBits));
}

}  // namespace pixlane::vp8l
