#include "optimizer/formats/png/candidate_evaluation.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_raster.h"
#include "optimizer/formats/png/trial_bands.h"

namespace pixlane::png {
namespace {

constexpr std::array<FilterStrategy, 2> kTrialFilters = {FilterStrategy::None, FilterStrategy::MinEntropy};
constexpr std::size_t kChunkOverhead = 12;
// A budgeted trial that did not fit: above any size that can win.
constexpr std::size_t kNoFit = std::numeric_limits<std::size_t>::max() / 4;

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

// The direct form of an image with at most 256 colours seldom compresses
// below its best palette form, and weighing it takes two trials of a
// stream up to four times as long. From kBandedFromBytes of palette rows on,
// both forms are first tried on the same bands of rows (trial_bands.h): a
// direct form more than kHopelessPermille behind there gets no trial of the
// whole image. Measured with quick trials over the PNGs of
// bench/png_bench.sh and the large set, both roads (67 images with 1 MiB
// of palette rows or more): the bands put the direct form at most 6.5 %
// further behind than the whole image did, and no direct form came within
// 21 % of the palette form. At High the direct forms' trials of the large
// set took 17 s, the bands take under 3 s.
constexpr std::size_t kBandedFromBytes = std::size_t{1} << 20;
constexpr unsigned kHopelessPermille = 150;

// The smallest banded trial size of the raster with any of `filters`.
std::size_t banded_trial_size(const PngRaster& raster, std::span<const FilterStrategy> filters) {
    const PackedRows packed = packed_rows(raster);
    const RowImage image = row_image(raster, packed.rows);
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const FilterStrategy filter : filters)
        best = std::min(best, banded_trial_size(trial_bands(image.height), image.row_bytes, image.bpp, filter,
                                                [&](RowRange band, std::uint8_t* out) {
                                                    std::copy_n(image.rows.data() + band.first * image.row_bytes,
                                                                band.count * image.row_bytes, out);
                                                }));
    return best;
}

// FNV-1a over the bytes.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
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

ChosenForm smallest_form(ReducedForms& forms, const ParallelFor& parallel) {
    if (forms.count() < 2) return {forms.take(0), std::nullopt};
    if (!Deflater(kQuickTrialLevel).ok()) return {forms.take(0), std::nullopt};
    constexpr std::size_t kUnfiltered = 0, kFiltered = 1;
    static_assert(kTrialFilters[kUnfiltered] == FilterStrategy::None);
    struct Trial {
        std::size_t extra = 0;
        std::size_t row_bytes = 0;  // packed image data
        std::array<std::optional<std::size_t>, 2> size;
        std::size_t best() const { return extra + std::min(*size[kUnfiltered], *size[kFiltered]); }
    };
    std::vector<Trial> trials(forms.count());
    // `room` bytes at most, colour chunks included: a trial that needs more
    // stops early and is recorded as not fitting.
    auto run_trial = [&](std::size_t i, std::size_t f, std::size_t room) {
        const Deflater trial(kQuickTrialLevel);
        if (!trial.ok()) throw std::bad_alloc();
        UninitializedBytes filtered;
        UninitializedBytes scratch;
        forms.visit(i, [&](const PngRaster& raster) {
            const std::size_t extra = colour_chunk_bytes(raster);
            if (f == kFiltered) trials[i].extra = extra;
            const PackedRows packed = packed_rows(raster);
            trials[i].row_bytes = packed.rows.size();
            filtered_image(row_image(raster, packed.rows), kTrialFilters[f], filtered);
            const std::size_t budget = room > extra ? room - extra : 1;
            const std::size_t size =
                trial.raw_size(filtered, std::min(budget, trial.raw_bound(filtered.size())), scratch);
            trials[i].size[f] = size != 0 ? size : kNoFit;
        });
    };
    // The palette forms differ only in their ordering, which an unfiltered
    // stream hardly notices (the same matches, the same symbol counts): they
    // are ranked by their filtered trial, and only the best one's unfiltered
    // trial is needed to weigh it against the direct form (form 0).
    // On a large image they are ranked on bands of rows (trial_bands.h),
    // and only the best one gets the trial of the whole image; bands that
    // compress to less than kLeastBandOutput are not trusted, and every
    // palette form gets its whole trial then. Measured over the large set
    // and the PNGs of bench/png_bench.sh: one image at High came out
    // 0.004 % larger, none at Very High; without the least output a
    // screenshot came out 2.8 % larger.
    std::size_t best_palette = 1;
    bool ranked_on_bands = false;
    if (forms.count() > 2 && forms.pixel_count() >= kBandedFromBytes) {
        std::vector<std::size_t> banded(forms.count());
        parallel(forms.count() - 1, [&](std::size_t piece) {
            forms.visit(piece + 1, [&](const PngRaster& raster) {
                banded[piece + 1] =
                    colour_chunk_bytes(raster) + banded_trial_size(raster, std::span(kTrialFilters).subspan(1));
            });
        });
        for (std::size_t i = 2; i < banded.size(); ++i)
            if (banded[i] < banded[best_palette]) best_palette = i;
        ranked_on_bands = banded[best_palette] >= kLeastBandOutput;
        if (!ranked_on_bands) best_palette = 1;
    }
    if (ranked_on_bands) {
        run_trial(best_palette, kFiltered, kNoFit);
    } else {
        parallel(forms.count() - 1, [&](std::size_t piece) { run_trial(piece + 1, kFiltered, kNoFit); });
        for (std::size_t i = 2; i < trials.size(); ++i)
            if (trials[i].extra + *trials[i].size[kFiltered] <
                trials[best_palette].extra + *trials[best_palette].size[kFiltered])
                best_palette = i;
    }
    // The direct form wins only at or below the best palette form's
    // filtered trial, so its trials get that much room (and libdeflate's
    // spare room, fits_in): the choice stays what it would be with none.
    // (libdeflate compresses the whole input even when it cannot fit; what
    // saves the work on large images is the banded trial.)
    constexpr std::size_t kSpareRoom = 16;
    const std::size_t room = trials[best_palette].extra + *trials[best_palette].size[kFiltered] + kSpareRoom;
    // Beside the best palette form's unfiltered trial: the direct form's
    // trials, or on a large image first the bands of both forms.
    const bool banded = trials[best_palette].row_bytes >= kBandedFromBytes;
    std::array<std::size_t, 2> bands{};  // the palette form's, the direct form's
    parallel(3, [&](std::size_t piece) {
        if (piece == 0)
            run_trial(best_palette, kUnfiltered, kNoFit);
        else if (banded)
            forms.visit(piece == 1 ? best_palette : 0,
                        [&](const PngRaster& raster) { bands[piece - 1] = banded_trial_size(raster, kTrialFilters); });
        else
            run_trial(0, piece == 1 ? kFiltered : kUnfiltered, room);
    });
    const bool direct_tried =
        !banded || std::uint64_t{bands[1]} * 1000 <= std::uint64_t{bands[0]} * (1000 + kHopelessPermille);
    if (banded && direct_tried)
        parallel(2, [&](std::size_t piece) { run_trial(0, piece == 0 ? kFiltered : kUnfiltered, room); });
    const std::size_t chosen = direct_tried && trials[0].best() <= trials[best_palette].best() ? 0 : best_palette;
    return {forms.take(chosen), std::min(*trials[chosen].size[kUnfiltered], *trials[chosen].size[kFiltered])};
}

std::size_t runs_size(std::span<const std::uint8_t> filtered, std::size_t record_bytes,
                      const std::vector<RowRange>& runs, const Deflater& deflater, UninitializedBytes& scratch) {
    std::size_t total = 0;
    for (const RowRange run : runs) {
        const std::span<const std::uint8_t> part = filtered.subspan(run.first * record_bytes, run.count * record_bytes);
        total += deflater.raw_size(part, deflater.raw_bound(part.size()), scratch);
    }
    return total;
}

std::size_t sampled_size(std::span<const std::uint8_t> filtered, std::size_t record_bytes, std::size_t sample_bytes,
                         std::size_t stripes, const Deflater& deflater, UninitializedBytes& scratch) {
    const std::size_t records = filtered.size() / record_bytes;
    const std::size_t per_stripe = std::max<std::size_t>(1, sample_bytes / stripes / record_bytes);
    if (records <= per_stripe * stripes)
        return deflater.raw_size(filtered, deflater.raw_bound(filtered.size()), scratch);
    return runs_size(filtered, record_bytes, spread_runs(records, per_stripe, stripes), deflater, scratch);
}

std::vector<RowRange> differing_runs(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                     std::size_t record_bytes, std::size_t reach) {
    const std::size_t records = std::min(a.size(), b.size()) / record_bytes;
    std::vector<RowRange> runs;
    for (std::size_t y = 0; y < records; ++y) {
        if (std::equal(a.begin() + static_cast<std::ptrdiff_t>(y * record_bytes),
                       a.begin() + static_cast<std::ptrdiff_t>((y + 1) * record_bytes),
                       b.begin() + static_cast<std::ptrdiff_t>(y * record_bytes)))
            continue;
        const std::size_t first = y > reach ? y - reach : 0, end = std::min(records, y + reach + 1);
        if (!runs.empty() && runs.back().first + runs.back().count >= first)
            runs.back().count = end - runs.back().first;
        else
            runs.push_back({first, end - first});
    }
    return runs;
}

std::size_t quick_trial_size(const PngRaster& form, const ParallelFor& parallel) {
    const PackedRows rows = packed_rows(form);
    std::array<std::size_t, kTrialFilters.size()> sizes{};
    parallel(kTrialFilters.size(), [&](std::size_t f) {
        const Deflater trial(kQuickTrialLevel);
        if (!trial.ok()) throw std::bad_alloc();
        UninitializedBytes filtered;
        UninitializedBytes scratch;
        filtered_image(row_image(form, rows.rows), kTrialFilters[f], filtered);
        sizes[f] = trial.raw_size(filtered, trial.raw_bound(filtered.size()), scratch);
    });
    return *std::min_element(sizes.begin(), sizes.end());
}

namespace {

// A filter candidate of full evaluation.
struct Candidate {
    std::optional<std::uint64_t> hash;
    bool published = false;  // hash known (or filtering failed)
    bool duplicate = false;  // same stream as an earlier candidate
    bool lost_on_differences = false;  // behind a near copy where they differ
    bool trialled = false;   // ranking trials done
    std::size_t quick = 0;   // ranking trial at the fast level (filtered candidates)
    std::size_t closer = 0;  // ranking trial at the closer level
    std::optional<std::size_t> sampled;  // final level on a sample of the rows (decider)
    UninitializedBytes filtered;
    std::optional<std::vector<std::uint8_t>> stream;  // final compression
};

// Publishes the candidate's hash, waits for the earlier ones and tells
// whether an earlier candidate made the same stream. Pieces are taken in
// order, so the earlier ones a piece waits for are already running.
bool is_duplicate(std::vector<Candidate>& candidates, std::size_t k, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& hashed) {
    candidates[k].published = true;
    hashed.notify_all();
    hashed.wait(lock, [&] {
        return std::all_of(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k),
                           [](const Candidate& c) { return c.published; });
    });
    for (std::size_t j = 0; j < k; ++j)
        if (candidates[j].hash == candidates[k].hash) return true;
    return false;
}

// Full evaluation: every distinct candidate stream gets the final
// compression and the smallest wins; with ranking only the ones that the
// trials put ahead do.
std::optional<std::vector<std::uint8_t>> every_candidate_compressed(const RowImage& image,
                                                                    const PngOptimizerSettings& settings,
                                                                    const Deflater& final_deflater,
                                                                    const ParallelFor& parallel) {
    const std::size_t n = settings.filters.size();
    std::vector<Candidate> candidates(n);
    std::mutex mutex;
    std::condition_variable hashed;
    // With ranking, the filtered candidates within the margin of the best
    // fast trial are kept. The unfiltered one is judged apart: fast trials
    // underrate how much the final compression gains on unfiltered smooth
    // gradients, so it stays unless a closer trial puts it clearly behind
    // the best filtered candidate.
    const std::size_t stream_bytes = (image.row_bytes + 1) * image.height;
    const std::optional<CandidateRanking> ranking =
        settings.ranking && stream_bytes >= settings.ranking->least_stream_bytes ? settings.ranking : std::nullopt;
    const bool contest = ranking && stream_bytes >= ranking->contest_stream_bytes;
    // The final level's gain over any faster trial differs by a few percent
    // between unfiltered and filtered streams, either way (on the large
    // set's quantized wallpapers a 4.3 % lead of the unfiltered stream at
    // level 7 turned into a 1.3 % loss), and by up to 1 % among filtered
    // ones: the final level on a sample of the rows settles both (see
    // SampledDecider for its limits).
    const std::optional<SampledDecider> decider =
        settings.decider && stream_bytes >= settings.decider->least_stream_bytes ? settings.decider : std::nullopt;
    // Likewise a filtered candidate the unfiltered one beats in the closer
    // trial by more than its lead stays behind it: on the large set's
    // quantized wallpapers the unfiltered stream's standing moved by up to
    // 2.1 % between that trial and the final level (a 0.8 % lead there
    // turned into a 1.3 % loss).
    std::size_t best_quick = std::numeric_limits<std::size_t>::max();
    std::size_t best_closer = std::numeric_limits<std::size_t>::max();
    std::size_t unfiltered_closer = std::numeric_limits<std::size_t>::max();
    std::size_t best_sampled = std::numeric_limits<std::size_t>::max();
    auto within = [](std::size_t size, std::size_t best, unsigned margin_permille) {
        return best == std::numeric_limits<std::size_t>::max() ||
               std::uint64_t{size} * 1000 <= std::uint64_t{best} * (1000 + margin_permille);
    };
    auto kept = [&](std::size_t k) {
        const Candidate& c = candidates[k];
        if (c.lost_on_differences) return false;
        if (c.sampled && best_sampled >= decider->least_sample_output &&
            !within(*c.sampled, best_sampled, decider->margin_permille))
            return false;
        if (settings.filters[k] == FilterStrategy::None)
            return within(c.closer, best_closer, ranking->unfiltered_margin_permille);
        return within(c.quick, best_quick, ranking->filtered_margin_permille) &&
               (!contest || within(c.closer, unfiltered_closer, ranking->unfiltered_lead_permille));
    };
    auto compress = [&](Candidate& c) {
        const Deflater deflater(settings.deflate_level);
        if (!deflater.ok()) throw std::bad_alloc();
        c.stream = deflater.zlib(c.filtered, deflater.bound(c.filtered.size()));
        if (c.stream) c.stream->shrink_to_fit();
        UninitializedBytes().swap(c.filtered);
    };
    auto sample = [&](const Candidate& c) {
        const Deflater deflater(settings.deflate_level);
        if (!deflater.ok()) throw std::bad_alloc();
        UninitializedBytes scratch;
        const std::size_t bytes = std::max(decider->least_sample_bytes, c.filtered.size() / decider->sample_share);
        return sampled_size(c.filtered, image.row_bytes + 1, bytes, decider->stripes, deflater, scratch);
    };
    // Frees the streams of the candidates out of the margins. Bests only
    // fall: a candidate out now stays out.
    auto drop_behind = [&] {
        for (std::size_t j = 0; j < n; ++j)
            if (candidates[j].trialled && !kept(j)) UninitializedBytes().swap(candidates[j].filtered);
    };
    // Two candidates left whose streams differ in few rows (on plain
    // pictures brute force keeps most rows unfiltered: 36 of a 4K web page
    // screenshot's 2,160) are weighed on those rows alone, each with the
    // records a match can reach on both sides: everything else is the same
    // bytes in both streams. Their runs (at most 1 / near_copy_share of the
    // rows) get the final level, and a clear lead there drops the other
    // candidate (see SampledDecider).
    constexpr std::size_t kDeflateWindow = 32 * 1024;
    auto contest_of_near_copies = [&](const std::vector<std::size_t>& chosen) {
        const std::size_t record = image.row_bytes + 1;
        const std::size_t reach = (kDeflateWindow + record - 1) / record;
        for (std::size_t j = 1; j < chosen.size(); ++j)
            for (std::size_t i = 0; i < j; ++i) {
                Candidate& a = candidates[chosen[i]];
                Candidate& b = candidates[chosen[j]];
                if (a.lost_on_differences || b.lost_on_differences) continue;
                const std::vector<RowRange> runs = differing_runs(a.filtered, b.filtered, record, reach);
                std::size_t records = 0;
                for (const RowRange run : runs) records += run.count;
                if (records * decider->near_copy_share > image.height) continue;
                std::array<std::size_t, 2> sizes{};
                parallel(2, [&](std::size_t piece) {
                    const Deflater deflater(settings.deflate_level);
                    if (!deflater.ok()) throw std::bad_alloc();
                    UninitializedBytes scratch;
                    sizes[piece] = runs_size((piece == 0 ? a : b).filtered, record, runs, deflater, scratch);
                });
                const std::size_t lead = sizes[0] > sizes[1] ? sizes[0] - sizes[1] : sizes[1] - sizes[0];
                const std::size_t trial = std::min(a.closer, b.closer);
                if (lead < std::max<std::size_t>(decider->near_copy_least_lead,
                                                 trial / 1000 * decider->near_copy_lead_permille))
                    continue;
                (sizes[1] < sizes[0] ? a : b).lost_on_differences = true;
            }
        drop_behind();
    };

    // Every strategy is a piece: filter, then (unless an earlier strategy
    // made the same stream: palette images often have every row unfiltered
    // whatever the strategy) the final compression, or with ranking the
    // ranking trial. An
    // identical stream compresses to the identical size; a hash collision
    // would only skip a candidate, never change the pixels.
    parallel(n, [&](std::size_t k) {
        Candidate& c = candidates[k];
        std::exception_ptr fault;
        try {
            filtered_image(image, settings.filters[k], c.filtered);
            c.hash = fingerprint(c.filtered);
        } catch (...) {
            fault = std::current_exception();  // still tells the later pieces
        }
        {
            std::unique_lock lock(mutex);
            const bool duplicate = is_duplicate(candidates, k, lock, hashed);
            if (fault) std::rethrow_exception(fault);
            if (duplicate) {
                c.duplicate = true;
                UninitializedBytes().swap(c.filtered);
                return;
            }
        }
        if (!ranking) {
            compress(c);
            return;
        }
        const bool filtered = settings.filters[k] != FilterStrategy::None;
        UninitializedBytes scratch;
        auto trial_size = [&](int level) {
            const Deflater trial(level);
            if (!trial.ok()) throw std::bad_alloc();
            return trial.raw_size(c.filtered, trial.raw_bound(c.filtered.size()), scratch);
        };
        const std::size_t quick = filtered ? trial_size(ranking->filtered_level) : 0;
        const std::size_t closer = filtered && ranking->unfiltered_level == ranking->filtered_level
                                       ? quick
                                       : trial_size(ranking->unfiltered_level);
        std::lock_guard lock(mutex);
        c.quick = quick;
        c.closer = closer;
        c.trialled = true;
        if (filtered) {
            best_quick = std::min(best_quick, quick);
            best_closer = std::min(best_closer, closer);
        } else {
            unfiltered_closer = std::min(unfiltered_closer, closer);
        }
        drop_behind();
    });
    if (ranking) {
        std::vector<std::size_t> chosen;
        for (std::size_t k = 0; k < n; ++k)
            if (!candidates[k].duplicate && kept(k)) chosen.push_back(k);
        if (decider && chosen.size() > 1) {
            contest_of_near_copies(chosen);
            std::erase_if(chosen, [&](std::size_t k) { return !kept(k); });
        }
        if (decider && chosen.size() > 1) {
            parallel(chosen.size(),
                     [&](std::size_t i) { candidates[chosen[i]].sampled = sample(candidates[chosen[i]]); });
            for (std::size_t k : chosen) best_sampled = std::min(best_sampled, *candidates[k].sampled);
            drop_behind();
            std::erase_if(chosen, [&](std::size_t k) { return !kept(k); });
        }
        parallel(chosen.size(), [&](std::size_t i) { compress(candidates[chosen[i]]); });
    }

    // In strategy order, as if each compression had been given the room the
    // best stream before it left.
    std::optional<std::size_t> best;
    for (std::size_t k = 0; k < n; ++k) {
        if (!candidates[k].stream) continue;
        const std::size_t size = candidates[k].stream->size();
        if (best) {
            const std::size_t room = candidates[*best].stream->size();
            const bool fits = fits_in(size, room, [&] {
                UninitializedBytes filtered;
                filtered_image(image, settings.filters[k], filtered);
                return final_deflater.zlib(filtered, room).has_value();
            });
            if (!fits || size >= room) continue;
        }
        best = k;
    }
    if (!best) return std::nullopt;
    return std::move(candidates[*best].stream);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> best_image_data(const PngRaster& raster, std::span<const std::uint8_t> rows,
                                                         const PngOptimizerSettings& settings,
                                                         const ParallelFor& parallel) {
    const Deflater final_deflater(settings.deflate_level);
    if (!final_deflater.ok()) return std::nullopt;
    const RowImage image = row_image(raster, rows);

    if (!settings.full_evaluation) {
        const Deflater trial(kQuickTrialLevel);
        if (!trial.ok()) return std::nullopt;
        UninitializedBytes filtered, best_filtered;
        UninitializedBytes scratch;
        std::size_t best_size = std::numeric_limits<std::size_t>::max();
        for (FilterStrategy s : settings.filters) {
            filtered_image(image, s, filtered);
            const std::size_t budget = std::min(best_size, trial.bound(filtered.size()));
            const std::size_t size = trial.raw_size(filtered, budget, scratch);
            if (best_filtered.empty() || (size != 0 && size < best_size)) {
                best_size = size != 0 ? size : best_size;
                best_filtered.swap(filtered);
            }
        }
        return final_deflater.zlib(best_filtered, final_deflater.bound(best_filtered.size()));
    }

    return every_candidate_compressed(image, settings, final_deflater, parallel);
}

}  // namespace pixlane::png
