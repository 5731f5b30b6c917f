// Quick trials on bands of rows: a few runs of rows spread over a large
// image, each filtered and compressed as an image of its own, tell two
// forms of that image apart at a small share of a trial of the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/row_filters.h"

namespace pixlane::png {

// The level of quick trials (candidate_evaluation.h): it ranks candidates
// nearly as the final level would at a fraction of its time.
constexpr int kQuickTrialLevel = 4;

// Bands that compress to less than this are not trusted to tell forms
// apart: on plain pictures (diagrams, screenshots, line art) a few rows
// decide, and the bands misjudged whole images by up to 2.8 %.
constexpr std::size_t kLeastBandOutput = 64 * 1024;

struct RowRange {
    std::size_t first = 0;
    std::size_t count = 0;
};

// `runs` runs of `per_run` records each among `records`, run s starting at
// the s-th of `runs` equal parts; needs per_run * runs < records.
std::vector<RowRange> spread_runs(std::size_t records, std::size_t per_run, std::size_t runs);

// The bands of an image of `height` rows: 8 runs, a sixteenth of the rows
// in all (at least one row each); the whole image when it is that short.
std::vector<RowRange> trial_bands(std::size_t height);

// Every row of an image of `height` rows in 8 consecutive bands, so that a
// trial of the whole image holds an eighth of it at a time.
std::vector<RowRange> bands_covering(std::size_t height);

// Raw DEFLATE size at the quick-trial level of `bands` of an image of
// packed rows of `row_bytes`, each band filtered with `filter` as an image
// of its own (its first row without the row above) and compressed on its
// own. `fill(band, out)` writes the band's rows to `out`.
std::size_t banded_trial_size(const std::vector<RowRange>& bands, std::size_t row_bytes, unsigned bpp,
                              FilterStrategy filter, const std::function<void(RowRange, std::uint8_t*)>& fill);

}  // namespace pixlane::png
