// Choosing among reduced rasters and row-filter candidates by compressed
// size. Every comparison is (size, candidate index), so results never depend
// on timing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_format.h"
#include "optimizer/formats/png/png_optimizer_settings.h"
#include "optimizer/formats/png/png_reductions.h"
#include "optimizer/formats/png/trial_bands.h"
#include "util/parallel_for.h"

namespace pixlane::png {

// Bytes the colour chunks of the raster add to the file (PLTE, tRNS).
std::size_t colour_chunk_bytes(const PngRaster& raster);

struct ChosenForm {
    PngRaster form;
    // Its quick-trial size (below), when the choice needed trials.
    std::optional<std::size_t> trial_size;
};

// The reduced form that compresses smallest in a quick trial with a couple
// of cheap filters, colour chunks included: the palette forms are ranked
// among themselves filtered, the best of them against the direct form
// either way; the first on a tie. The trials are independent pieces of
// `parallel`.
ChosenForm smallest_form(ReducedForms& forms, const ParallelFor& parallel = run_in_order);

// The quick trial of a form: the smaller raw DEFLATE size of its image data
// unfiltered and filtered per row for the lowest entropy, at a fast level.
std::size_t quick_trial_size(const PngRaster& form, const ParallelFor& parallel = run_in_order);

// Raw DEFLATE size at `deflater`'s level of a sample of a filtered stream:
// `stripes` runs of whole records (filter byte and row, `record_bytes`
// each), `sample_bytes` in all, spread evenly over the stream and each
// compressed on its own. The same call on two candidates of one image
// compresses the same rows of both.
std::size_t sampled_size(std::span<const std::uint8_t> filtered, std::size_t record_bytes, std::size_t sample_bytes,
                         std::size_t stripes, const Deflater& deflater, UninitializedBytes& scratch);

// The records (filter byte and row, `record_bytes` each) of two streams of
// one image that differ, each widened by `reach` records on both sides,
// as runs in order with overlapping ones merged.
std::vector<RowRange> differing_runs(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                     std::size_t record_bytes, std::size_t reach);

// Raw DEFLATE size at `deflater`'s level of `runs` of records of a
// filtered stream, each compressed on its own.
std::size_t runs_size(std::span<const std::uint8_t> filtered, std::size_t record_bytes,
                      const std::vector<RowRange>& runs, const Deflater& deflater, UninitializedBytes& scratch);

// The zlib stream of the best filter candidate for the raster (packed rows
// given), chosen as the settings say; with full evaluation the candidates
// are independent pieces of `parallel`. None only when out of memory.
std::optional<std::vector<std::uint8_t>> best_image_data(const PngRaster& raster, std::span<const std::uint8_t> rows,
                                                         const PngOptimizerSettings& settings,
                                                         const ParallelFor& parallel = run_in_order);

}  // namespace pixlane::png
