// The PNG encoder: working image, optional quantization, the carried EXIF
// as an eXIf chunk, lossless optimization, one write.
#include "optimizer/formats/png/png_encoder.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "optimizer/exif/exif_containers.h"
#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/png/chunk_walker.h"
#include "optimizer/formats/png/png_intermediate.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/png/png_quantize.h"

namespace pixlane {
namespace {

// The optimizer works on pixels, so the intermediate PNG (zlib level 9 over
// the whole image, the slowest step there was) is written only when it is
// the output: when the optimizer fails. Every output is the same as if it
// had been built first and handed to the optimizer.
class PngEncoding {
public:
    PngEncoding(const DecodedImage& image, const PngEncodeSettings& settings, std::uint64_t size_to_beat,
                const ParallelFor& parallel)
        : image_(image), settings_(settings), size_to_beat_(size_to_beat), parallel_(parallel) {
        // The optimizer keeps the iCCP chunk, and with it the image in colour,
        // or in gray for a gray profile (which fits no colour PNG).
        if (fits_rgb_output(image.icc_profile)) {
            icc_ = image.icc_profile;
        } else if (is_gray(image.layout) && fits_gray_output(image.icc_profile)) {
            icc_ = image.icc_profile;
            samples_ = png::PngColorType::GrayAlpha;
        }
    }

    // kPngEncodeFailure when even the full-colour PNG cannot be written;
    // CannotWin when the optimizer finds the output cannot beat `size_to_beat`.
    Result<EncodedBytes> run() {
        Result<std::vector<png::PngChunk>> chunks =
            png::intermediate_chunks(image_.width, image_.height, icc_, samples_);
        if (!chunks) return Error{kPngEncodeFailure + chunks.error()};
        // The carried EXIF sits last before the image data, where it is put
        // into a written PNG (with_exif), and the optimizer keeps it there.
        if (carries_exif()) chunks.value().push_back({"eXIf", image_.exif});

        if (const std::optional<QuantizationRange>& range = settings_.quantization) {
            Result<png::QuantizedImage> q =
                png::quantize_png(rgba(), image_.width, image_.height, range->minimum, range->maximum);
            // A gray image stays gray only while every entry is.
            if (q && (!kept_gray() || all_gray(q.value().palette))) {
                quantized_ = std::move(q.value());
                std::vector<std::uint8_t>().swap(converted_);  // made again should the fallback need it
            }
        }

        const int level = settings_.optimizer_level;
        if (!optimizes_pixels_directly(image_.width, image_.height)) {
            // At the optimizer's size limit the compressed size of the PNG
            // decides whether the optimizer takes it: build it and hand it over.
            Result<std::vector<std::uint8_t>> intermediate = intermediate_png();
            if (!intermediate) return Error{intermediate.error()};
            Result<std::vector<std::uint8_t>> optimized =
                optimize_png(intermediate.value(), level, png::ExifChunk::Keep, parallel_);
            return EncodedBytes::written(optimized ? std::move(optimized.value()) : std::move(intermediate.value()));
        }
        png::Rgba8Image pixels{image_.width, image_.height, nullptr, nullptr, nullptr, kept_gray()};
        if (quantized_) {
            pixels.indices = quantized_->indices.data();
            pixels.palette = quantized_->palette.data();
        } else {
            pixels.rgba = rgba().data();
        }
        Result<EncodedBytes> optimized = optimize_png_pixels(pixels, chunks.value(), level, parallel_, size_to_beat_);
        if (optimized) return optimized;
        Result<std::vector<std::uint8_t>> intermediate = intermediate_png();
        if (!intermediate) return Error{intermediate.error()};
        return EncodedBytes::written(std::move(intermediate.value()));
    }

private:
    // The working image: the decoded pixels themselves when they are 8-bit RGBA.
    std::span<const std::uint8_t> rgba() {
        if (image_.layout == ChannelLayout::Rgba && image_.bit_depth == 8) return image_.pixels;
        if (converted_.empty()) converted_ = to_rgba8(image_);
        return converted_;
    }

    static bool is_gray(ChannelLayout layout) {
        return layout == ChannelLayout::Gray || layout == ChannelLayout::GrayAlpha;
    }

    static bool all_gray(const std::vector<std::array<std::uint8_t, 4>>& palette) {
        return std::all_of(palette.begin(), palette.end(), [](const auto& e) { return e[0] == e[1] && e[1] == e[2]; });
    }

    bool kept_gray() const { return samples_ == png::PngColorType::GrayAlpha; }

    bool carries_exif() const { return !image_.exif.empty() && image_.exif.size() <= png::kMaxChunkLength; }

    // The PNG the optimizer would have been given: the quantized image's, or
    // the full-colour one (also when the quantized one cannot be written),
    // with the carried EXIF, so a PNG written without the optimizer has it.
    Result<std::vector<std::uint8_t>> intermediate_png() {
        if (quantized_) {
            Result<std::vector<std::uint8_t>> q =
                png::intermediate_png(png::expanded_rgba(*quantized_), image_.width, image_.height, icc_, samples_);
            if (q) return with_exif(std::move(q.value()));
        }
        Result<std::vector<std::uint8_t>> full =
            png::intermediate_png(rgba(), image_.width, image_.height, icc_, samples_);
        if (!full) return Error{kPngEncodeFailure + full.error()};
        return with_exif(std::move(full.value()));
    }

    std::vector<std::uint8_t> with_exif(std::vector<std::uint8_t> png) const {
        if (!carries_exif()) return png;
        Result<std::vector<std::uint8_t>> with = exif::png_with_exif_block(png, image_.exif);
        return with ? std::move(with.value()) : std::move(png);
    }

    const DecodedImage& image_;
    const PngEncodeSettings& settings_;
    const std::uint64_t size_to_beat_;
    const ParallelFor& parallel_;
    std::span<const std::uint8_t> icc_;
    // How the intermediate PNG holds the pixels: gray for a gray profile.
    png::PngColorType samples_ = png::PngColorType::Rgba;
    std::vector<std::uint8_t> converted_;
    std::optional<png::QuantizedImage> quantized_;
};

}  // namespace

Result<Encoded> encode_png(const DecodedImage& image, const PngEncodeSettings& settings, platform::WritableFile& out,
                           std::uint64_t size_to_beat, const ParallelFor& parallel) {
    std::vector<std::uint8_t> chosen;
    try {
        Result<EncodedBytes> png = PngEncoding(image, settings, size_to_beat, parallel).run();
        if (!png) return Error{png.error()};
        if (png.value().kind == Encoded::CannotWin) return Encoded::CannotWin;
        chosen = std::move(png.value().bytes);
    } catch (const std::bad_alloc&) {
        return Error{std::string(kPngEncodeFailure) + "out of memory"};
    }

    if (Status written = out.write(chosen); !written) return Error{kPngWriteFailure + written.error()};
    return Encoded::Written;
}

}  // namespace pixlane
