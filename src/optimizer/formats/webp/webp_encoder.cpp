// Lossless WebP writer: RGBA -> subtract-green -> top predictor -> VP8L
// entropy coding, wrapped in the simple RIFF form (one VP8L chunk), or in the
// extended form (VP8X, [ICCP], VP8L, [EXIF]) when an ICC profile or an EXIF
// block is carried.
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
#include "optimizer/formats/webp/vp8l_bit_writer.h"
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

// The RGBA working image packed as ARGB words. 8-bit RGB and RGBA input is
// packed directly; other layouts go through the shared conversion.
// Every word is written, so the buffer is left uninitialized (a zeroing pass
// over a large image costs as much as the conversion).
std::unique_ptr<std::uint32_t[]> working_argb(const DecodedImage& image) {
    const std::size_t count = std::size_t{image.width} * image.height;
    auto argb = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    if (image.bit_depth == 8 && image.layout == ChannelLayout::Rgb) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &image.pixels[i * 3];
            argb[i] = 0xff000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
        return argb;
    }
    const bool direct = image.bit_depth == 8 && image.layout == ChannelLayout::Rgba;
    std::vector<std::uint8_t> converted;
    if (!direct) converted = to_rgba8(image);
    const std::uint8_t* rgba = direct ? image.pixels.data() : converted.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        argb[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    return argb;
}

void subtract_green(std::span<std::uint32_t> argb) {
    for (auto& px : argb) {
        const std::uint32_t green = (px >> 8) & 0xff;
        const std::uint32_t red_blue = ((px & 0x00ff00ffu) + 0x01000100u - (green << 16 | green)) & 0x00ff00ffu;
        px = (px & 0xff00ff00u) | red_blue;
    }
}

std::uint32_t subtract_pixels(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t alpha_green = 0x00ff00ffu + (a & 0xff00ff00u) - (b & 0xff00ff00u);
    const std::uint32_t red_blue = 0xff00ff00u + (a & 0x00ff00ffu) - (b & 0x00ff00ffu);
    return (alpha_green & 0xff00ff00u) | (red_blue & 0x00ff00ffu);
}

// Residuals of the top predictor in every block, in place: walking
// backwards, each pixel's upper and left neighbours are still original. The
// format fixes the first row (left neighbour, the first pixel from opaque
// black).
void to_top_residuals(std::span<std::uint32_t> argb, std::uint32_t width) {
    for (std::size_t i = argb.size(); i-- > width;) argb[i] = subtract_pixels(argb[i], argb[i - width]);
    for (std::size_t x = width; x-- > 1;) argb[x] = subtract_pixels(argb[x], argb[x - 1]);
    argb[0] = subtract_pixels(argb[0], 0xff000000u);
}

Result<std::vector<std::uint8_t>> vp8l_bitstream(const DecodedImage& image) {
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    const std::unique_ptr<std::uint32_t[]> pixels = working_argb(image);
    const std::span<std::uint32_t> argb(pixels.get(), std::size_t{width} * height);

    vp8l::BitWriter out;
    out.put_bits(kVp8lSignature, 8);
    out.put_bits(width - 1, 14);
    out.put_bits(height - 1, 14);
    out.put_bits(1, 1);  // alpha is used: the working image is always RGBA
    out.put_bits(0, 3);  // version

    out.put_bits(1, 1);
    out.put_bits(kSubtractGreen, 2);
    subtract_green(argb);

    out.put_bits(1, 1);
    out.put_bits(kPredictor, 2);
    out.put_bits(kPredictorBlockBits - 2, 3);
    const std::uint32_t block = 1u << kPredictorBlockBits;
    const std::uint32_t blocks_x = (width + block - 1) / block;
    const std::uint32_t blocks_y = (height + block - 1) / block;
    const std::vector<std::uint32_t> modes(std::size_t{blocks_x} * blocks_y, kTopPredictor << 8);
    vp8l::write_coded_image(out, modes, blocks_x, blocks_y, vp8l::ImageRole::SubImage);
    out.put_bits(0, 1);  // no more transforms

    to_top_residuals(argb, width);
    vp8l::write_coded_image(out, argb, width, height, vp8l::ImageRole::Main);
    std::optional<std::vector<std::uint8_t>> bytes = out.finish();
    if (!bytes) return Error{"bitstream writer: " + out.error().value_or("unknown error")};
    return std::move(*bytes);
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
        head.push_back(static_cast<std::uint8_t>((icc.empty() ? 0 : kIccFlag) | kAlphaFlag |
                                                 (tail.empty() ? 0 : kExifFlag)));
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

Result<Encoded> encode_webp(const DecodedImage& image, platform::WritableFile& out, std::uint64_t /*size_to_beat*/) {
    if (image.width < 1 || image.width > kMaxDimension || image.height < 1 || image.height > kMaxDimension) {
        return failure("image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " is outside 1-16384");
    }
    if (image.pixels.size() < image.bytes_per_row() * image.height) return failure("pixel buffer shorter than the image");
    std::optional<std::vector<std::uint8_t>> stream;
    try {
        Result<std::vector<std::uint8_t>> built = vp8l_bitstream(image);
        if (!built) return failure(built.error());
        stream = std::move(built).value();
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }

    const auto length = static_cast<std::uint32_t>(stream->size());
    const std::uint32_t pad = length & 1u;
    // Only an RGB profile describes the RGBA samples written here.
    std::span<const std::uint8_t> icc;
    if (fits_rgb_output(image.icc_profile) && image.icc_profile.size() <= kMaxIccBytes) icc = image.icc_profile;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> tail;
    try {
        tail = exif_chunk(image.exif);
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
