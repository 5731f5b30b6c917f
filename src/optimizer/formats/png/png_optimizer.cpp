// The lossless PNG optimizer: parse, decode, reduce, filter, compress, write.
// Single-threaded on purpose: the batch already runs one file per core.
#include "optimizer/formats/png/png_optimizer.h"

#include <algorithm>
#include <new>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/formats/encoded.h"
#include "optimizer/formats/png/candidate_evaluation.h"
#include "optimizer/formats/png/png_chunks.h"
#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_optimizer_settings.h"
#include "optimizer/formats/png/png_raster.h"
#include "optimizer/formats/png/png_reductions.h"

namespace pixlane {
namespace png {

std::optional<PngOptimizerSettings> settings_for_level(int level) {
    if (level < 2 || level > 4) return std::nullopt;
    PngOptimizerSettings s;  // level 2
    if (level >= 3) {
        s.filters = {FilterStrategy::None, FilterStrategy::FewestBigrams, FilterStrategy::BigramEntropy,
                     FilterStrategy::BruteForce};
        s.full_evaluation = true;
    }
    // Level 3 drops the candidates that fast trials show clearly behind, so
    // that mostly one candidate gets the final compression. The fast trials'
    // margins, measured with bench/png_bench_tool candidates: over the PNGs
    // of bench/png_bench.sh the final compressions fell to 32 % of full
    // evaluation's CPU time for 0.072 % more bytes in total, over six 4K/5K
    // images of the large set to 44 % for none; fast trials alone, without
    // the unfiltered candidate's own rule, lost 0.46 %. The unfiltered lead:
    // see candidate_evaluation.cpp; the contest of the candidates left on
    // large images: SampledDecider. Level 4 keeps full evaluation: ranked
    // by fast trials from 4 MiB of filtered data, it took 0.38x the CPU time
    // over the large set but one 4K wallpaper came out 1.2 % larger.
    if (level == 3) {
        s.ranking = CandidateRanking{};
        s.decider = SampledDecider{};
    }
    // Level 12 was measured 1.05-1.3x slower than 11 on photographs for under
    // 0.04 % less output; it is kept for the most patient level only.
    if (level >= 4) s.deflate_level = 12;
    return s;
}

namespace {

std::vector<PngChunk> colour_chunks(const PngRaster& raster) {
    std::vector<PngChunk> chunks;
    if (raster.color_type == PngColorType::Palette) {
        PngChunk plte{"PLTE", {}};
        PngChunk trns{"tRNS", {}};
        for (const auto& e : raster.palette) {
            plte.data.insert(plte.data.end(), e.begin(), e.begin() + 3);
            trns.data.push_back(e[3]);
        }
        while (!trns.data.empty() && trns.data.back() == 255) trns.data.pop_back();
        chunks.push_back(std::move(plte));
        if (!trns.data.empty()) chunks.push_back(std::move(trns));
    } else if (raster.key) {
        PngChunk trns{"tRNS", {}};
        const unsigned n = raster.color_type == PngColorType::Gray ? 1 : 3;
        for (unsigned i = 0; i < n; ++i) {
            trns.data.push_back(static_cast<std::uint8_t>((*raster.key)[i] >> 8));
            trns.data.push_back(static_cast<std::uint8_t>((*raster.key)[i]));
        }
        chunks.push_back(std::move(trns));
    }
    return chunks;
}

PngHeader header_of(const PngRaster& raster) {
    return {raster.width, raster.height, raster.bit_depth, raster.color_type, false};
}

// An animation's frames depend on the colour type, depth, palette and
// interlacing of the header: only the default image's data is recompressed.
Result<std::vector<std::uint8_t>> recompressed_animation(const ParsedPng& png, const PngOptimizerSettings& settings,
                                                         const ParallelFor& parallel) {
    std::optional<std::vector<std::uint8_t>> data;
    if (png.header.interlaced) {
        Result<std::vector<std::uint8_t>> raw = inflate_image_data(png);
        if (!raw) return Error{raw.error()};
        const Deflater deflater(settings.deflate_level);
        if (deflater.ok()) data = deflater.zlib(raw.value(), deflater.bound(raw.value().size()));
    } else {
        Result<PngRaster> raster = decode_raster(png);
        if (!raster) return Error{raster.error()};
        data = best_image_data(raster.value(), packed_rows(raster.value()).rows, settings, parallel);
    }
    if (!data) return Error{"メモリ不足"};
    return write_png(png.header, png.before_idat, *data, png.after_idat);
}

// The final compression of image data never came out below this share of
// its quick trial (candidate_evaluation.h): the lowest measured was 0.49
// (a small plymouth image) over the 386 PNGs of bench/png_bench.sh, and
// 0.67 over the large set's Very High and High runs (bench/png_bench_tool
// first-pass against full evaluation); a fifth less for safety. So an
// output is given up only when even this share cannot beat the original,
// which no file of those sets came near.
constexpr double kFinalToTrialFloor = 0.40;

// The chosen reduced form, filtered and compressed, with the chunks that
// came before the image data (colour chunks rebuilt). CannotWin when a
// first pass shows the file cannot come out below `size_to_beat`.
Result<EncodedBytes> optimized_form(ReducedForms& forms, const std::vector<PngChunk>& before_idat,
                                    const PngOptimizerSettings& settings, const ParallelFor& parallel,
                                    std::uint64_t size_to_beat) {
    const ChosenForm chosen = smallest_form(forms, parallel);
    std::vector<PngChunk> before;
    for (const PngChunk& c : before_idat)
        if (c.type != "PLTE" && c.type != "tRNS") before.push_back(c);
    for (PngChunk& c : colour_chunks(chosen.form)) before.push_back(std::move(c));

    if (size_to_beat != kNoSizeToBeat) {
        // Everything but the compressed data is known exactly: the chunks
        // around an empty IDAT, and the zlib header and checksum.
        constexpr std::size_t kZlibWrapper = 6;
        const std::size_t frame = write_png(header_of(chosen.form), before, {}, {}).size() + kZlibWrapper;
        const std::size_t trial = chosen.trial_size ? *chosen.trial_size : quick_trial_size(chosen.form, parallel);
        const auto least =
            static_cast<std::uint64_t>(static_cast<double>(frame) + static_cast<double>(trial) * kFinalToTrialFloor);
        if (least >= size_to_beat) return EncodedBytes::cannot_win();
    }

    const std::optional<std::vector<std::uint8_t>> data =
        best_image_data(chosen.form, packed_rows(chosen.form).rows, settings, parallel);
    if (!data) return Error{"メモリ不足"};
    return EncodedBytes::written(write_png(header_of(chosen.form), before, *data, {}));
}

Result<std::vector<std::uint8_t>> optimized(std::span<const std::uint8_t> input, const PngOptimizerSettings& settings,
                                            ExifChunk exif, const ParallelFor& parallel) {
    Result<ParsedPng> parsed = parse_png(input, exif);
    if (!parsed) return Error{parsed.error()};
    const ParsedPng& png = parsed.value();
    if (png.animated) return recompressed_animation(png, settings, parallel);

    Result<PngRaster> decoded = decode_raster(png);
    if (!decoded) return Error{decoded.error()};
    PngRaster raster = std::move(decoded.value());
    if (std::optional<PngRaster> eight = reduced_to_8_bit(raster)) raster = std::move(*eight);
    ReducedForms forms(std::move(raster), ReductionRules{.keep_gray_and_colour_apart = png.has_icc_profile});
    Result<EncodedBytes> out = optimized_form(forms, png.before_idat, settings, parallel, kNoSizeToBeat);
    if (!out) return Error{out.error()};
    return std::move(out.value().bytes);
}

}  // namespace
}  // namespace png

bool optimizes_pixels_directly(std::uint32_t width, std::uint32_t height) {
    // The intermediate PNG's image data is one zlib stream of the raw rows;
    // zlib never grows data by more than a few bytes per 16 KiB block, so
    // below this the file's own size limits cannot decide anything.
    const std::uint64_t raw = std::uint64_t{height} * (std::uint64_t{width} * 4 + 1);
    return raw + raw / 1024 + (1u << 20) <= png::kMaxBufferBytes;
}

Result<EncodedBytes> optimize_png_pixels(const png::Rgba8Image& image, const std::vector<png::PngChunk>& chunks,
                                         int level, const ParallelFor& parallel, std::uint64_t size_to_beat) {
    const std::optional<png::PngOptimizerSettings> settings = png::settings_for_level(level);
    if (!settings) return Error{"未対応の最適化レベル: " + std::to_string(level)};
    if (!optimizes_pixels_directly(image.width, image.height)) {
        return Error{decode_reason::too_large(image.width, image.height)};
    }
    try {
        const bool has_icc_profile =
            std::any_of(chunks.begin(), chunks.end(), [](const png::PngChunk& c) { return c.type == "iCCP"; });
        png::ReducedForms forms(image, png::ReductionRules{.keep_gray_and_colour_apart = has_icc_profile});
        return png::optimized_form(forms, chunks, *settings, parallel, size_to_beat);
    } catch (const std::bad_alloc&) {
        return Error{decode_reason::kOutOfMemory};
    }
}

Result<std::vector<std::uint8_t>> optimize_png(std::span<const std::uint8_t> input, int level, png::ExifChunk exif,
                                               const ParallelFor& parallel) {
    const std::optional<png::PngOptimizerSettings> settings = png::settings_for_level(level);
    if (!settings) return Error{"未対応の最適化レベル: " + std::to_string(level)};
    try {
        // Always the rewritten file (stripped, non-interlaced), even when it is
        // not smaller: the caller compares sizes and keeps the original then.
        return png::optimized(input, *settings, exif, parallel);
    } catch (const std::bad_alloc&) {
        return Error{"メモリ不足"};
    }
}

}  // namespace pixlane
