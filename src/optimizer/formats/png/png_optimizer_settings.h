// The optimizer's settings per effort level; higher levels start from lower ones.
#pragma once

#include <optional>
#include <vector>

#include "optimizer/formats/png/row_filters.h"

namespace pixlane::png {

// How full evaluation drops candidates that trials show clearly behind.
// Filtered candidates stay when their trial at `filtered_level` is within
// `filtered_margin_permille` thousandths of the best filtered one, and when
// the unfiltered candidate's trial at `unfiltered_level` does not beat
// theirs at that level by more than `unfiltered_lead_permille`; the
// unfiltered candidate stays when its trial at `unfiltered_level` is within
// `unfiltered_margin_permille` of the best filtered one's at that level.
// From `contest_stream_bytes` on, the unfiltered lead applies too, and when
// more than one filtered candidate stays, each gets a trial at
// `decider_level` and only those within `decider_margin_permille` of the
// smallest there get the final compression (with the unfiltered candidate,
// if it stayed).
struct CandidateRanking {
    int filtered_level = 3;
    unsigned filtered_margin_permille = 3;
    int unfiltered_level = 3;
    unsigned unfiltered_margin_permille = 30;
    unsigned unfiltered_lead_permille = 30;
    int decider_level = 7;
    unsigned decider_margin_permille = 3;
    // Smaller filtered streams skip the ranking: every candidate's final
    // compression costs a few milliseconds there, and the icons of
    // bench/png_bench.sh lost up to a tenth of their size to it.
    std::size_t least_stream_bytes = 16 * 1024;
    // Below this the trials of small pictures misjudge the final level by
    // up to a quarter (icons and diagrams of bench/png_bench.sh, where the
    // unfiltered stream gains most): the lead and the decider are for
    // large images, where a final compression costs seconds.
    std::size_t contest_stream_bytes = std::size_t{1} << 20;
    friend bool operator==(const CandidateRanking&, const CandidateRanking&) = default;
};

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
    // Full evaluation only: when set (level 3), fast trials come first and
    // only the candidates they show ahead get the final compression.
    std::optional<CandidateRanking> ranking;
};

// Level 2, 3 or 4; none for any other value.
std::optional<PngOptimizerSettings> settings_for_level(int level);

}  // namespace pixlane::png
