// The PNG encoder: working image, optional quantization, lossless
// optimization, one write.
#include "optimizer/formats/png/png_encoder.h"

#include <new>
#include <optional>

#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/png/png_intermediate.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/png/png_quantize.h"
#include "optimizer/quality_presets.h"

namespace pixlane {
namespace {

// The optimizer works on pixels, so the intermediate PNG (zlib level 9 over
// the whole image, the slowest step there was) is written only when it is
// the output: when the optimizer fails. Every output is the same as if it
// had been built first and handed to the optimizer.
class PngEncoding {
public:
    PngEncoding(const DecodedImage& image, const Quality& quality, std::uint64_t size_to_beat,
                const ParallelFor& parallel)
        : image_(image), quality_(quality), size_to_beat_(size_to_beat), parallel_(parallel) {
        // The optimizer keeps the iCCP chunk (and then keeps the image in colour).
        if (fits_rgb_output(image.icc_profile)) icc_ = image.icc_profile;
    }

    // "PNG encode失敗: {}" when even the full-colour PNG cannot be written;
    // none when the optimizer finds the output cannot beat `size_to_beat`.
    Result<std::optional<std::vector<std::uint8_t>>> run() {
        Result<std::vector<png::PngChunk>> chunks = png::intermediate_chunks(image_.width, image_.height, icc_);
        if (!chunks) return Error{"PNG encode失敗: " + chunks.error()};

        if (const std::optional<QuantizationRange> range = png_quantization_range(quality_)) {
            Result<png::QuantizedImage> q =
                png::quantize_png(rgba(), image_.width, image_.height, range->minimum, range->maximum);
            if (q) {
                quantized_ = std::move(q.value());
                std::vector<std::uint8_t>().swap(converted_);  // made again should the fallback need it
            }
        }

        const int level = png_optimizer_level(quality_);
        if (!optimizes_pixels_directly(image_.width, image_.height)) {
            // At the optimizer's size limit the compressed size of the PNG
            // decides whether the optimizer takes it: build it and hand it over.
            Result<std::vector<std::uint8_t>> intermediate = intermediate_png();
            if (!intermediate) return Error{intermediate.error()};
            Result<std::vector<std::uint8_t>> optimized = optimize_png(intermediate.value(), level, parallel_);
            return std::optional(optimized ? std::move(optimized.value()) : std::move(intermediate.value()));
        }
        png::Rgba8Image pixels{image_.width, image_.height, nullptr, nullptr, nullptr};
        if (quantized_) {
            pixels.indices = quantized_->indices.data();
            pixels.palette = quantized_->palette.data();
        } else {
            pixels.rgba = rgba().data();
        }
        Result<std::optional<std::vector<std::uint8_t>>> optimized =
            optimize_png_pixels(pixels, chunks.value(), level, parallel_, size_to_beat_);
        if (optimized) return optimized;
        Result<std::vector<std::uint8_t>> intermediate = intermediate_png();
        if (!intermediate) return Error{intermediate.error()};
        return std::optional(std::move(intermediate.value()));
    }

private:
    // The working image: the decoded pixels themselves when they are 8-bit RGBA.
    std::span<const std::uint8_t> rgba() {
        if (image_.layout == ChannelLayout::Rgba && image_.bit_depth == 8) return image_.pixels;
        if (converted_.empty()) converted_ = to_rgba8(image_);
        return converted_;
    }

    // The PNG the optimizer would have been given: the quantized image's, or
    // the full-colour one (also when the quantized one cannot be written).
    Result<std::vector<std::uint8_t>> intermediate_png() {
        if (quantized_) {
            Result<std::vector<std::uint8_t>> q =
                png::intermediate_png(png::expanded_rgba(*quantized_), image_.width, image_.height, icc_);
            if (q) return q;
        }
        Result<std::vector<std::uint8_t>> full = png::intermediate_png(rgba(), image_.width, image_.height, icc_);
        if (!full) return Error{"PNG encode失敗: " + full.error()};
        return full;
    }

    const DecodedImage& image_;
    const Quality& quality_;
    const std::uint64_t size_to_beat_;
    const ParallelFor& parallel_;
    std::span<const std::uint8_t> icc_;
    std::vector<std::uint8_t> converted_;
    std::optional<png::QuantizedImage> quantized_;
};

}  // namespace

Result<Encoded> encode_png(const DecodedImage& image, const Quality& quality, platform::WritableFile& out,
                           std::uint64_t size_to_beat, const ParallelFor& parallel) {
    std::vector<std::uint8_t> chosen;
    try {
        Result<std::optional<std::vector<std::uint8_t>>> png =
            PngEncoding(image, quality, size_to_beat, parallel).run();
        if (!png) return Error{png.error()};
        if (!png.value()) return Encoded::CannotWin;
        chosen = std::move(*png.value());
    } catch (const std::bad_alloc&) {
        return Error{"PNG encode失敗: out of memory"};
    }

    if (Status written = out.write(chosen); !written) return Error{"PNG出力失敗: " + written.error()};
    return Encoded::Written;
}

}  // namespace pixlane
