// The optimizer's settings per effort level; higher levels start from lower ones.
#pragma once

#include <optional>
#include <vector>

#include "optimizer/formats/png/row_filters.h"

namespace pixlane::png {

struct PngOptimizerSettings {
    // Row-filter candidates, in tie-break order. Level 2: None, Sub,
    // MinEntropy, FewestBigrams.
    std::vector<FilterStrategy> filters = {FilterStrategy::None, FilterStrategy::Sub, FilterStrategy::MinEntropy,
                                           FilterStrategy::FewestBigrams};
    // false (level 2): candidates are ranked by a quick trial compression and
    // only the best gets the final compression. true: every candidate gets
    // the final compression and the smallest wins.
    bool full_evaluation = false;
    // libdeflate level of the image data written (11; 12 at level 4).
    int deflate_level = 11;
    // Full evaluation only: when set, a fast ranking trial comes first and
    // only the candidates whose trial is within this many thousandths of the
    // best trial get the final compression.
    std::optional<unsigned> ranking_margin_permille;
};

// Level 2, 3 or 4; none for any other value.
std::optional<PngOptimizerSettings> settings_for_level(int level);

}  // namespace pixlane::png
