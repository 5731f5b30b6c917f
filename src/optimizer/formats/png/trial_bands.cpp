/*
 * Estimates how well an image compresses by filtering and deflating runs of its rows and adding up
 * the sizes. A caller first gets row ranges, either spread thinly or covering the height, then
 * hands them over with a callback that supplies the packed rows. Each range is compressed on its
 * own, so matches between ranges do not count.
 */
#include "optimizer/formats/png/trial_bands.h"

#include <algorithm>
#include <new>
#include <span>

namespace pixlane::png {
namespace {

constexpr std::size_t kBandShare = 16;
constexpr std::size_t kBands = 8;

}  // namespace

std::vector<RowRange> spread_runs(std::size_t records, std::size_t per_run, std::size_t runs) {
    std::vector<RowRange> out;
    // The first run starts at 0 and the last ends at the last record: 1600 records in 8 runs of 12
    // start at 0, 226, 453 and so on up to 1588. per_run must not exceed records, or the unsigned
    // difference wraps.
    for (std::size_t s = 0; s < runs; ++s)
        out.push_back({(records - per_run) * s / (runs - 1 == 0 ? 1 : runs - 1), per_run});
    return out;
}

std::vector<RowRange> trial_bands(std::size_t height) {
    const std::size_t per_band = std::max<std::size_t>(1, height / kBandShare / kBands);
    // Images of up to 8 rows end here as one range.
    if (per_band * kBands >= height) return {{0, height}};
    return spread_runs(height, per_band, kBands);
}

std::vector<RowRange> bands_covering(std::size_t height) {
    std::vector<RowRange> out;
    for (std::size_t b = 0; b < kBands; ++b) {
        const std::size_t first = height * b / kBands, end = height * (b + 1) / kBands;
        // Below 8 rows some bands come out empty and are dropped.
        if (end > first) out.push_back({first, end - first});
    }
    return out;
}

std::size_t banded_trial_size(const std::vector<RowRange>& bands, std::size_t row_bytes, unsigned bpp,
                              FilterStrategy filter, const std::function<void(RowRange, std::uint8_t*)>& fill) {
    const Deflater trial(kQuickTrialLevel);
    if (!trial.ok()) throw std::bad_alloc();
    UninitializedBytes rows, filtered, scratch;
    std::size_t total = 0;
    for (const RowRange band : bands) {
        rows.resize(band.count * row_bytes);
        fill(band, rows.data());
        filtered_image(RowImage{std::span<const std::uint8_t>(rows.data(), rows.size()), row_bytes, band.count, bpp},
                       filter, filtered);
        total += trial.raw_size(filtered, trial.raw_bound(filtered.size()), scratch);
    }
    return total;
}

}  // namespace pixlane::png
