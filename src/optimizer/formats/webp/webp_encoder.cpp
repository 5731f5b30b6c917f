// Lossless WebP writer: RGBA -> subtract-green -> top predictor -> VP8L
// entropy coding, wrapped in the simple RIFF form (one VP8L chunk), or in the
// extended form (VP8X, [ICCP], VP8L, [EXIF]) when an ICC profile or an EXIF
// block is carried. A file that must beat a size is first estimated and
// given up early when it clearly cannot.
#include "optimizer/formats/webp/webp_encoder.h"

#include <array>
#include <memory>
#include <span>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/webp/image_coder.h"
#include "optimizer/formats/webp/size_estimate.h"
#include "optimizer/formats/webp/vp8l_bit_writer.h"
#include "optimizer/formats/webp/vp8l_transforms.h"
#include "util/byte_fields.h"

namespace pixlane {
namespace {

constexpr std::uint32_t kMaxDimension = 16384;
constexpr std::uint8_t kVp8lSignature = 0x2F;
constexpr unsigned kSubtractGreen = 2;
constexpr unsigned kPredictor = 0;
// Predictor blocks of 512 x 512: the stored field is size bits - 2.
constexpr unsigned kPredictorBlockBits = 9;
constexpr std::uint32_t kTopPredictor = 2;

Error failure(const std::string& detail) { return Error{"WebP encode失敗: " + detail}; }

// The whole VP8L bitstream around the residual image: header, the two
// transforms (the predictor's mode image says "top" for every block), then
// the coded pixels.
Result<std::vector<std::uint8_t>> vp8l_bitstream(const vp8l::ArgbImage& residuals) {
    const std::uint32_t width = residuals.width;
    const std::uint32_t height = residuals.height;
    vp8l::BitWriter out;
    out.put_bits(kVp8lSignature, 8);
    out.put_bits(width - 1, 14);
    out.put_bits(height - 1, 14);
    out.put_bits(1, 1);  // alpha is used: the working image is always RGBA
    out.put_bits(0, 3);  // version

    out.put_bits(1, 1);
    out.put_bits(kSubtractGreen, 2);

    out.put_bits(1, 1);
    out.put_bits(kPredictor, 2);
    out.put_bits(kPredictorBlockBits - 2, 3);
    const std::uint32_t block = 1u << kPredictorBlockBits;
    const std::uint32_t blocks_x = (width + block - 1) / block;
    const std::uint32_t blocks_y = (height + block - 1) / block;
    const std::vector<std::uint32_t> modes(std::size_t{blocks_x} * blocks_y, kTopPredictor << 8);
    vp8l::write_coded_image(out, modes, blocks_x, blocks_y, vp8l::ImageRole::SubImage);
    out.put_bits(0, 1);  // no more transforms

    vp8l::write_coded_image(out, residuals.pixels(), width, height, vp8l::ImageRole::Main);
    std::optional<std::vector<std::uint8_t>> bytes = out.finish();
    if (!bytes) return Error{"bitstream writer: " + out.error().value_or("unknown error")};
    return std::move(*bytes);
}

// Early stop: the file cannot come out smaller than `size_to_beat` when a
// generous cut of the quick estimate does not. The full coder ends below the
// estimate (deeper match search, cheapest parse, codes per region), but not
// by much: full size / estimate, measured over 132 images of 1 megapixel and
// more (40 photographs, 32 of them again as lossy WebP decodes, 27 PNG
// wallpapers, 14 lossy WebP backgrounds, 14 screenshots, 5 pieces of
// artwork), lay between 0.52 (a flat drawing) and 1.0, and above 0.77 from
// 4 estimated bits per pixel up. A lossy WebP re-encoded without loss came
// out 3.4 to 5.1 times its size, so the cut can be deep and still stop all of
// those. Smaller images are quick to code in full and their estimates stray
// further (0.46 on an icon): they are always coded.
constexpr double kEstimateMargin = 0.4;
constexpr std::size_t kMinEarlyStopPixels = std::size_t{1} << 20;

bool cannot_win(const vp8l::ArgbImage& residuals, std::size_t head_bytes, std::uint64_t size_to_beat) {
    if (size_to_beat == kNoSizeToBeat || residuals.pixels().size() < kMinEarlyStopPixels) return false;
    const double least_bytes = static_cast<double>(head_bytes) +
                               kEstimateMargin * vp8l::estimated_coded_bytes(residuals.pixels(), residuals.width);
    return least_bytes >= static_cast<double>(size_to_beat);
}

// Everything in front of the VP8L payload: the RIFF header, and for an ICC
// profile or an EXIF block the extended form's VP8X (and ICCP) chunks; then
// the VP8L chunk header. `padded_length` is the VP8L payload with its pad
// byte; `tail` the chunks that follow it.
std::vector<std::uint8_t> file_head(const DecodedImage& image, std::span<const std::uint8_t> icc,
                                    std::span<const std::uint8_t> tail, std::uint32_t length,
                                    std::uint32_t padded_length) {
    constexpr std::uint8_t kIccFlag = 0x20;
    constexpr std::uint8_t kAlphaFlag = 0x10;
    constexpr std::uint8_t kExifFlag = 0x08;
    const auto icc_length = static_cast<std::uint32_t>(icc.size());
    const std::uint32_t icc_padded = icc_length + (icc_length & 1u);
    const bool extended_form = !icc.empty() || !tail.empty();
    const std::uint32_t extended = (extended_form ? 8 + 10 : 0) + (icc.empty() ? 0 : 8 + icc_padded);

    std::vector<std::uint8_t> head;
    head.reserve(20 + extended);
    append_text(head, "RIFF");
    append_le32(head, 4 + extended + 8 + padded_length + static_cast<std::uint32_t>(tail.size()));
    append_text(head, "WEBP");
    if (extended_form) {
        append_text(head, "VP8X");
        append_le32(head, 10);
        // The bitstream always declares alpha, so the header says so too.
        head.push_back(
            static_cast<std::uint8_t>((icc.empty() ? 0 : kIccFlag) | kAlphaFlag | (tail.empty() ? 0 : kExifFlag)));
        append_le24(head, 0);
        append_le24(head, image.width - 1);
        append_le24(head, image.height - 1);
    }
    if (!icc.empty()) {
        append_text(head, "ICCP");
        append_le32(head, icc_length);
        head.insert(head.end(), icc.begin(), icc.end());
        if (icc_length & 1u) head.push_back(0);
    }
    append_text(head, "VP8L");
    append_le32(head, length);
    return head;
}

// A RIFF chunk's size field is 32 bits; the whole file must fit.
constexpr std::size_t kMaxIccBytes = 64u * 1024 * 1024;

// The EXIF chunk, which the extended form puts after the image data; empty
// without a block.
std::vector<std::uint8_t> exif_chunk(const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> chunk;
    if (exif.empty() || exif.size() > kMaxExifBytes) return chunk;
    append_text(chunk, "EXIF");
    append_le32(chunk, static_cast<std::uint32_t>(exif.size()));
    append(chunk, exif);
    if (exif.size() & 1u) chunk.push_back(0);
    return chunk;
}

}  // namespace

Result<Encoded> encode_webp(const DecodedImage& image, platform::WritableFile& out, std::uint64_t size_to_beat) {
    if (image.width < 1 || image.width > kMaxDimension || image.height < 1 || image.height > kMaxDimension) {
        return failure("image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " is outside 1-16384");
    }
    if (image.pixels.size() < image.bytes_per_row() * image.height)
        return failure("pixel buffer shorter than the image");
    // Only an RGB profile describes the RGBA samples written here.
    std::span<const std::uint8_t> icc;
    if (fits_rgb_output(image.icc_profile) && image.icc_profile.size() <= kMaxIccBytes) icc = image.icc_profile;

    std::optional<std::vector<std::uint8_t>> stream;
    std::vector<std::uint8_t> tail;
    try {
        tail = exif_chunk(image.exif);
        const vp8l::ArgbImage residuals = vp8l::residual_image(image);
        const std::size_t around_payload = file_head(image, icc, tail, 0, 0).size() + tail.size();
        if (cannot_win(residuals, around_payload, size_to_beat)) return Encoded::CannotWin;
        Result<std::vector<std::uint8_t>> built = vp8l_bitstream(residuals);
        if (!built) return failure(built.error());
        stream = std::move(built).value();
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }

    const auto length = static_cast<std::uint32_t>(stream->size());
    const std::uint32_t pad = length & 1u;
    std::vector<std::uint8_t> header;
    try {
        header = file_head(image, icc, tail, length, length + pad);
        if (pad) stream->push_back(0);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }

    Status written = out.write(header);
    if (written) written = out.write(*stream);
    if (written && !tail.empty()) written = out.write(tail);
    if (!written) return failure(written.error());
    return Encoded::Written;
}

}  // namespace pixlane
