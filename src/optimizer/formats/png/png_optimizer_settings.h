// The optimizer's settings per effort level; higher levels start from lower ones.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "optimizer/formats/png/row_filters.h"

namespace pixlane::png {

// How full evaluation drops candidates that fast trials show clearly behind.
// Filtered candidates stay when their trial at `filtered_level` is within
// `filtered_margin_permille` thousandths of the best filtered one, and when
// the unfiltered candidate's trial at `unfiltered_level` does not beat
// theirs at that level by more than `unfiltered_lead_permille`; the
// unfiltered candidate stays when its trial at `unfiltered_level` is within
// `unfiltered_margin_permille` of the best filtered one's at that level.
// From `contest_stream_bytes` on, the unfiltered lead applies too.
struct CandidateRanking {
    int filtered_level = 3;
    unsigned filtered_margin_permille = 3;
    int unfiltered_level = 3;
    unsigned unfiltered_margin_permille = 30;
    unsigned unfiltered_lead_permille = 30;
    // Smaller filtered streams skip the ranking: every candidate's final
    // compression costs a few milliseconds there, and the icons of
    // bench/png_bench.sh lost up to a tenth of their size to it.
    std::size_t least_stream_bytes = 16 * 1024;
    // Below this the trials of small pictures misjudge the final level by
    // up to a quarter (icons and diagrams of bench/png_bench.sh, where the
    // unfiltered stream gains most): the lead is for large images, where a
    // final compression costs seconds.
    std::size_t contest_stream_bytes = std::size_t{1} << 20;
    friend bool operator==(const CandidateRanking&, const CandidateRanking&) = default;
};

// How ranking settles large images: when more than one candidate is left,
// each gets the final compression of a sample of its rows (1 /
// `sample_share` of the stream, at least `least_sample_bytes`, in `stripes`
// runs spread over the image, see sampled_size) and only those within
// `margin_permille` of the smallest sample get the final compression of the
// whole stream. From `least_stream_bytes` of filtered data on, and only when
// the smallest sample compresses to `least_sample_output` bytes or more:
// samples of mostly plain pictures (diagrams, screenshots, line art)
// compress to a few KiB, where the rows left out decide, and misjudged the
// final stream by up to 3.8 %.
//
// Measured with bench/png_bench_tool candidates over the PNGs of
// bench/png_bench.sh and the large set with at least 1 MiB of filtered data
// (both roads, 64 images, 26 decided): against the smallest final stream of
// all candidates, 0.005 % more bytes at High and 0.003 % at Very High, no
// image above 0.11 %; fast trials at level 7 in its place misjudged one
// 5K wallpaper's candidates by 1.3 %. A sixteenth of the rows costs about
// a sixteenth of a final compression; a thirty-second misjudged a 2.3 MB
// stream by 1.1 %.
struct SampledDecider {
    std::size_t sample_share = 16;
    std::size_t least_sample_bytes = 256 * 1024;
    std::size_t stripes = 8;
    unsigned margin_permille = 1;
    std::size_t least_stream_bytes = std::size_t{1} << 20;
    std::size_t least_sample_output = 64 * 1024;
    // Before the samples: two candidates whose streams differ in few rows
    // are weighed on the runs around those rows (candidate_evaluation.cpp)
    // when the runs hold at most 1 / near_copy_share of the rows, and one
    // of them is dropped when the other's runs compress smaller by
    // near_copy_least_lead bytes and by near_copy_lead_permille of the
    // candidates' fast trial. The rows outside the runs are the same bytes,
    // but the final level's blocks and codes still span them: measured on
    // the PNGs of both bench sets and 574 real ones, both roads (29
    // distinct pairs with runs of at most a quarter of the rows), the runs
    // misjudged the whole streams by up to 155 bytes on small outputs and
    // by up to a tenth of a percent on large ones (a 5K wallpaper whose two
    // streams differ in two rows: 2.3 KB). With these leads every pair
    // decided was decided as the final compression of both would have; the
    // others went on as before. Runs of a quarter of the rows cost half a
    // final compression when nothing is decided (a 5K wallpaper lost 2 s
    // so), so only an eighth is weighed: 13 pairs, 4 of them decided (a 5K
    // and a 4K wallpaper, the 4K web page screenshot, an icon).
    std::size_t near_copy_share = 8;
    std::size_t near_copy_least_lead = 256;
    unsigned near_copy_lead_permille = 3;
    friend bool operator==(const SampledDecider&, const SampledDecider&) = default;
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
    // With ranking only: the sampled contest of the candidates it leaves on
    // large images.
    std::optional<SampledDecider> decider;
};

// Level 2, 3 or 4; none for any other value.
std::optional<PngOptimizerSettings> settings_for_level(int level);

}  // namespace pixlane::png
