// WebP writer: the RGBA working image goes to libwebp, lossy or lossless as
// the settings say (a graphic converted at a lossy preset tries both and
// keeps the smaller), and the result is wrapped with the carried ICC profile
// and EXIF block. A lossless output that must beat a size is first
// estimated and given up early when it clearly cannot.
#include "optimizer/formats/webp/webp_encoder.h"

#include <new>
#include <span>
#include <string>
#include <vector>

#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/webp/libwebp_coding.h"
#include "optimizer/formats/webp/size_estimate.h"
#include "optimizer/formats/webp/vp8l_transforms.h"
#include "optimizer/formats/webp/webp_container.h"

namespace pixlane {
namespace {

// The format's 14-bit size fields would hold 16384, but libwebp codes at
// most this.
constexpr std::uint32_t kMaxDimension = 16383;

Error failure(const std::string& detail) { return Error{kWebpEncodeFailure + detail}; }

// Early stop: a lossless file cannot come out smaller than `size_to_beat`
// when a generous cut of the quick estimate does not. libwebp's lossless
// output / estimate, measured over 21 images of 2 to 17 megapixels
// (photographs, PNG wallpapers and artwork, lossy WebP backgrounds decoded),
// lay between 0.48 (a flat drawing) and 0.95; the cut stays below that with
// room for flatter ones. Smaller images are quick to code in full and their
// estimates stray further: they are always coded.
constexpr double kEstimateMargin = 0.35;
constexpr std::size_t kMinEarlyStopPixels = std::size_t{1} << 20;

bool lossless_cannot_win(const DecodedImage& image, std::size_t around_payload, std::uint64_t size_to_beat) {
    if (size_to_beat == kNoSizeToBeat || std::size_t{image.width} * image.height < kMinEarlyStopPixels) return false;
    const vp8l::ArgbImage residuals = vp8l::residual_image(image);
    const double least_bytes = static_cast<double>(around_payload) +
                               kEstimateMargin * vp8l::estimated_coded_bytes(residuals.pixels(), residuals.width);
    return least_bytes >= static_cast<double>(size_to_beat);
}

bool opaque(std::span<const std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 255) return false;
    }
    return true;
}

Result<EncodedBytes> written(Result<std::vector<std::uint8_t>> coded) {
    if (!coded) return Error{coded.error()};
    return EncodedBytes::written(std::move(coded).value());
}

// The bitstream, lossy or lossless, or CannotWin.
Result<EncodedBytes> coded_file(const DecodedImage& image, const WebpEncodeSettings& settings,
                                std::size_t around_payload, std::uint64_t size_to_beat) {
    // 8-bit RGB and RGBA go in as they are; anything else through the RGBA
    // working image.
    const bool direct_rgb = image.bit_depth == 8 && image.layout == ChannelLayout::Rgb;
    const bool direct_rgba = image.bit_depth == 8 && image.layout == ChannelLayout::Rgba;
    const std::vector<std::uint8_t> converted =
        direct_rgb || direct_rgba ? std::vector<std::uint8_t>{} : to_rgba8(image);
    const std::span<const std::uint8_t> rgba = direct_rgba ? std::span<const std::uint8_t>(image.pixels) : converted;
    const webp::RgbaView view = direct_rgb ? webp::RgbaView{image.pixels.data(), image.width, image.height, 3, true}
                                           : webp::RgbaView{rgba.data(), image.width, image.height, 4, opaque(rgba)};
    if (!settings.lossy_quality) {
        if (lossless_cannot_win(image, around_payload, size_to_beat)) return EncodedBytes::cannot_win();
        return written(webp::lossless_file(view));
    }
    Result<std::vector<std::uint8_t>> lossy = webp::lossy_file(view, *settings.lossy_quality);
    if (!lossy || !settings.smaller_of_lossless) return written(std::move(lossy));
    // Graphics: the exact form when it is the smaller one. A photograph's
    // lossless estimate lies far above its lossy size, and is not coded.
    if (lossless_cannot_win(image, 0, lossy.value().size())) return written(std::move(lossy));
    Result<std::vector<std::uint8_t>> lossless = webp::lossless_file(view);
    if (lossless && lossless.value().size() < lossy.value().size()) return written(std::move(lossless));
    return written(std::move(lossy));
}

}  // namespace

Result<Encoded> encode_webp(const DecodedImage& image, const WebpEncodeSettings& settings, platform::WritableFile& out,
                            std::uint64_t size_to_beat) {
    if (image.width < 1 || image.width > kMaxDimension || image.height < 1 || image.height > kMaxDimension) {
        return failure("image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " is outside 1-16383");
    }
    if (image.pixels.size() < image.bytes_per_row() * image.height)
        return failure("pixel buffer shorter than the image");
    // Only an RGB profile describes the RGBA samples written here.
    std::span<const std::uint8_t> icc;
    if (fits_rgb_output(image.icc_profile) && image.icc_profile.size() <= webp::kMaxIccBytes) icc = image.icc_profile;
    std::span<const std::uint8_t> exif;
    if (image.exif.size() <= kMaxExifBytes) exif = image.exif;
    // What the extended container adds around the bitstream.
    const std::size_t around_payload = (icc.empty() && exif.empty() ? 0 : 18) + (icc.empty() ? 0 : 8 + icc.size()) +
                                       (exif.empty() ? 0 : 8 + exif.size());

    Result<std::vector<std::uint8_t>> file = Error{""};
    try {
        Result<EncodedBytes> coded = coded_file(image, settings, around_payload, size_to_beat);
        if (!coded) return failure(coded.error());
        if (coded.value().kind == Encoded::CannotWin) return Encoded::CannotWin;
        file = webp::with_metadata(std::move(coded.value().bytes), image.width, image.height, icc, exif);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
    if (!file) return failure(file.error());
    Status written = out.write(file.value());
    if (!written) return failure(written.error());
    return Encoded::Written;
}

}  // namespace pixlane
