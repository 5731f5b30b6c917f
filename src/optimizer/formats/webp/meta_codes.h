// Meta prefix codes: splits the image into square tiles and gives tiles with
// similar statistics a shared group of prefix codes (the "entropy image").
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/formats/webp/backward_refs.h"

namespace pixlane::vp8l {

struct MetaCodes {
    unsigned tile_bits = 0;  // tile side 2^tile_bits; 0 = one group
    std::uint32_t tiles_x = 1;
    std::uint32_t tiles_y = 1;
    std::uint32_t groups = 1;
    std::vector<std::uint32_t> tile_group;  // per tile, row-major
};

// Groups that cut the estimated size, or a single group when none does.
MetaCodes choose_meta_codes(std::span<const Token> tokens, std::uint32_t xsize, std::uint32_t ysize,
                            unsigned cache_bits);

// The group of the token starting at pixel `pos`.
inline std::uint32_t group_at(const MetaCodes& meta, std::size_t pos, std::uint32_t xsize) {
    if (meta.tile_bits == 0) return 0;
    const auto x = static_cast<std::uint32_t>(pos % xsize);
    const auto y = static_cast<std::uint32_t>(pos / xsize);
    return meta.tile_group[(y >> meta.tile_bits) * meta.tiles_x + (x >> meta.tile_bits)];
}

}  // namespace pixlane::vp8l
