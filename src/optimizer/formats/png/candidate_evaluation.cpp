#include "optimizer/formats/png/candidate_evaluation.h"

#include <algorithm>
#include <limits>

#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_raster.h"

namespace pixlane::png {
namespace {

// Quick trial level: ranks candidates nearly as the final level would at a
// fraction of its time.
constexpr int kTrialLevel = 4;
constexpr std::size_t kChunkOverhead = 12;

RowImage row_image(const PngRaster& raster, std::span<const std::uint8_t> rows) {
    return {rows, static_cast<std::size_t>(packed_row_bytes(raster.width, raster.color_type, raster.bit_depth)),
            raster.height, filter_bpp(raster.color_type, raster.bit_depth)};
}

std::size_t trns_length(const PngRaster& raster) {
    if (raster.color_type == PngColorType::Palette) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < raster.palette.size(); ++i)
            if (raster.palette[i][3] != 255) n = i + 1;
        return n;
    }
    if (!raster.key) return 0;
    return raster.color_type == PngColorType::Gray ? 2 : 6;
}

// FNV-1a over the bytes.
std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

}  // namespace

std::size_t colour_chunk_bytes(const PngRaster& raster) {
    std::size_t bytes = 0;
    if (raster.color_type == PngColorType::Palette) bytes += kChunkOverhead + 3 * raster.palette.size();
    if (const std::size_t t = trns_length(raster)) bytes += kChunkOverhead + t;
    return bytes;
}

PngRaster smallest_form(ReducedForms& forms) {
    if (forms.count() < 2) return forms.build(0);
    const Deflater trial(kTrialLevel);
    if (!trial.ok()) return forms.build(0);
    std::vector<std::uint8_t> scratch;
    PngRaster best;
    std::size_t best_size = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < forms.count(); ++i) {
        PngRaster raster = forms.build(i);
        const PackedRows rows = packed_rows(raster);
        const std::size_t extra = colour_chunk_bytes(raster);
        bool smaller = false;
        for (FilterStrategy s : {FilterStrategy::None, FilterStrategy::MinEntropy}) {
            if (extra >= best_size) break;
            const std::vector<std::uint8_t> filtered = filtered_image(row_image(raster, rows.rows), s);
            const std::size_t budget = std::min(best_size - extra, trial.bound(filtered.size()));
            const std::size_t size = trial.raw_size(filtered, budget, scratch);
            if (size != 0 && size + extra < best_size) {
                best_size = size + extra;
                smaller = true;
            }
        }
        // The first form stands until another one is smaller.
        if (i == 0 || smaller) best = std::move(raster);
    }
    return best;
}

std::optional<std::vector<std::uint8_t>> best_image_data(const PngRaster& raster, std::span<const std::uint8_t> rows,
                                                         const PngOptimizerSettings& settings) {
    const Deflater final_deflater(settings.deflate_level);
    if (!final_deflater.ok()) return std::nullopt;
    const RowImage image = row_image(raster, rows);

    if (!settings.full_evaluation) {
        const Deflater trial(kTrialLevel);
        if (!trial.ok()) return std::nullopt;
        std::vector<std::uint8_t> scratch, best_filtered;
        std::size_t best_size = std::numeric_limits<std::size_t>::max();
        for (FilterStrategy s : settings.filters) {
            std::vector<std::uint8_t> filtered = filtered_image(image, s);
            const std::size_t budget = std::min(best_size, trial.bound(filtered.size()));
            const std::size_t size = trial.raw_size(filtered, budget, scratch);
            if (best_filtered.empty() || (size != 0 && size < best_size)) {
                best_size = size != 0 ? size : best_size;
                best_filtered.swap(filtered);
            }
        }
        return final_deflater.zlib(best_filtered, final_deflater.bound(best_filtered.size()));
    }

    std::optional<std::vector<std::uint8_t>> best;
    std::vector<std::uint64_t> seen;
    for (FilterStrategy s : settings.filters) {
        const std::vector<std::uint8_t> filtered = filtered_image(image, s);
        // Strategies often agree (palette images: every row unfiltered); an
        // identical stream compresses to the identical size. A hash collision
        // would only skip a trial, never change the pixels.
        const std::uint64_t hash = fingerprint(filtered);
        if (std::find(seen.begin(), seen.end(), hash) != seen.end()) continue;
        seen.push_back(hash);
        const std::size_t budget = best ? best->size() : final_deflater.bound(filtered.size());
        std::optional<std::vector<std::uint8_t>> z = final_deflater.zlib(filtered, budget);
        if (z && (!best || z->size() < best->size())) best.swap(z);
    }
    return best;
}

}  // namespace pixlane::png
