// The colour cache as a VP8L decoder fills it: every decoded pixel goes in,
// and a literal whose colour the cache holds may be sent as its slot. The
// encoder tracks the same cache while it chooses tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "optimizer/formats/webp/backward_refs.h"

namespace pixlane::vp8l {

class ColorCacheTracker {
public:
    // 2^cache_bits slots, cache_bits 1..kMaxCacheBits.
    explicit ColorCacheTracker(unsigned cache_bits) : bits_(cache_bits), slots_(std::size_t{1} << cache_bits, kEmpty) {}

    // The slot holding `argb` before it goes in (none on a miss), then
    // `argb` goes in.
    std::optional<std::uint32_t> pass(std::uint32_t argb) {
        const std::uint32_t slot = cache_slot(argb, bits_);
        const bool held = slots_[slot] == filled(argb);
        slots_[slot] = filled(argb);
        if (held) return slot;
        return std::nullopt;
    }

    // `argb` goes in (a pixel a copy covers: nothing to look up).
    void insert(std::uint32_t argb) { slots_[cache_slot(argb, bits_)] = filled(argb); }

private:
    // A slot holds a colour with a mark above its 32 bits, so that an empty
    // slot never matches any colour (black included).
    static constexpr std::uint64_t kEmpty = 0;
    static std::uint64_t filled(std::uint32_t argb) { return std::uint64_t{argb} | (std::uint64_t{1} << 32); }

    unsigned bits_;
    std::vector<std::uint64_t> slots_;
};

}  // namespace pixlane::vp8l
