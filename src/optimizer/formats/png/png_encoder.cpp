// The PNG encoder: working image, full-colour PNG, optional quantization,
// the carried EXIF as an eXIf chunk, lossless optimization, one write.
#include "optimizer/formats/png/png_encoder.h"

#include <new>

#include "optimizer/exif/exif_containers.h"
#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/png/png_intermediate.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/png/png_quantize.h"

namespace pixlane {

Result<Encoded> encode_png(const DecodedImage& image, const PngEncodeSettings& settings, platform::WritableFile& out,
                           std::uint64_t /*size_to_beat*/) {
    std::vector<std::uint8_t> chosen;
    try {
        const std::vector<std::uint8_t> rgba = to_rgba8(image);
        // The optimizer keeps the iCCP chunk (and then keeps the image in colour).
        const std::span<const std::uint8_t> icc =
            fits_rgb_output(image.icc_profile) ? std::span<const std::uint8_t>(image.icc_profile)
                                               : std::span<const std::uint8_t>();
        // Built first whatever the preset: it stands in for a failed quantization.
        Result<std::vector<std::uint8_t>> full = png::intermediate_png(rgba, image.width, image.height, icc);
        if (!full) return Error{"PNG encode失敗: " + full.error()};
        chosen = std::move(full.value());

        if (const std::optional<QuantizationRange>& range = settings.quantization) {
            Result<std::vector<std::uint8_t>> quantized =
                png::quantize_png(rgba, image.width, image.height, range->minimum, range->maximum, icc);
            if (quantized) chosen = std::move(quantized.value());
        }

        // The carried EXIF goes in before optimizing, so the PNG written has
        // it even when the optimizer fails; the optimizer keeps it.
        if (!image.exif.empty()) {
            Result<std::vector<std::uint8_t>> with_exif = exif::png_with_exif_block(chosen, image.exif);
            if (with_exif) chosen = std::move(with_exif.value());
        }
        Result<std::vector<std::uint8_t>> optimized =
            optimize_png(chosen, settings.optimizer_level, png::ExifChunk::Keep);
        if (optimized) chosen = std::move(optimized.value());
    } catch (const std::bad_alloc&) {
        return Error{"PNG encode失敗: out of memory"};
    }

    if (Status written = out.write(chosen); !written) return Error{"PNG出力失敗: " + written.error()};
    return Encoded::Written;
}

}  // namespace pixlane
