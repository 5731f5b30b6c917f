// Entry points of decoding: opening the file, content sniffing, choosing the
// per-format decoder and putting its reason into the pipeline's text.
#include "optimizer/decode/image_decoder.h"

#include <cstdio>
#include <new>
#include <string>

#include "optimizer/decode/byte_reader.h"
#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/format_decoders.h"
#include "util/byte_fields.h"
#include "util/text.h"

namespace pixlane {
namespace {

// Covers the longest signature of the four formats, WebP's, which ends at byte 12. A shorter file
// gives a shorter head, which is still judged.
constexpr std::size_t kSniffBytes = 16;

Result<DecodedFile> decode_with(ImageFormat format, ByteReader& reader, const DecodeLimits& limits) {
    switch (format) {
        case ImageFormat::Jpeg: return decode_detail::decode_jpeg(reader, limits);
        case ImageFormat::Png: return decode_detail::decode_png(reader, limits);
        case ImageFormat::Gif: return decode_detail::decode_gif(reader, limits);
        case ImageFormat::Webp: return decode_detail::decode_webp(reader, limits);
    }
    // Reached only by a value that matches none of the cases above.
    return Error{decode_reason::kCorrupt};
}

// Names the format the extension promised, for content that matches no known signature.
const char* not_this_format(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return decode_reason::kNotPng;
        case ImageFormat::Jpeg: return decode_reason::kNotJpeg;
        case ImageFormat::Gif: return decode_reason::kNotGif;
        case ImageFormat::Webp: return decode_reason::kNotWebp;
    }
    return decode_reason::kCorrupt;
}

// The decoder for content starting with `head`, or the reason none reads it.
// Every decoder refuses content without its signature anyway; saying so here
// gives every road the same answer for it without decoding.
Result<ImageFormat> decoder_for(std::span<const std::uint8_t> head, ImageFormat extension_format) {
    // The content decides, not the extension: a PNG named .jpg goes to the PNG decoder. The
    // extension only picks the wording when the content is unknown.
    switch (identify_content(head)) {
        case ContentFormat::Png: return ImageFormat::Png;
        case ContentFormat::Jpeg: return ImageFormat::Jpeg;
        case ContentFormat::Gif: return ImageFormat::Gif;
        case ContentFormat::Webp: return ImageFormat::Webp;
        case ContentFormat::Other: return Error{decode_reason::kOtherFormat};
        case ContentFormat::Unknown: break;
    }
    // An empty head means an empty file here, because a failed read gives no head at all and the
    // callers deal with that first.
    return Error{head.empty() ? decode_reason::kEmptyFile : not_this_format(extension_format)};
}

}  // namespace

namespace decode_detail {

// Each product is checked for overflow before the next, since a wrapped one could slip under the
// limit. 5000 × 4000 with 4 channels of 1 byte gives 80,000,000, which a limit of exactly that
// still lets through. A side of 0 gives 0, not none, so an empty image has to be refused
// separately, as the GIF decoder does for its canvas.
std::optional<std::uint64_t> checked_image_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                                 unsigned bytes_per_sample, std::uint64_t limit) {
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(width, height, &total)) return std::nullopt;
    if (__builtin_mul_overflow(total, std::uint64_t{channels}, &total)) return std::nullopt;
    if (__builtin_mul_overflow(total, std::uint64_t{bytes_per_sample}, &total)) return std::nullopt;
    if (total > limit) return std::nullopt;
    return total;
}

std::vector<std::uint8_t> stored_exif(std::span<const std::uint8_t> block) {
    // The prefix goes first, so the limit counts only the bytes that are kept. A block over it is
    // dropped whole: cut short, its offsets could point past the end.
    const std::span<const std::uint8_t> tiff = without_exif_prefix(block);
    if (tiff.size() > kMaxExifBytes) return {};
    return {tiff.begin(), tiff.end()};
}

Error over_limit_error(std::uint64_t width, std::uint64_t height, std::uint64_t /*limit*/) {
    return Error{decode_reason::too_large(width, height)};
}

}  // namespace decode_detail

// Decoders return bare reasons; the path is added here, once, for the callers that have one.
std::string decode_failure_text(const std::filesystem::path& path, std::string_view reason) {
    return "画像decode失敗: " + path_display(path) + "（" + std::string(reason) + "）";
}

// Opens image.at, but every message names image.shown.
Result<DecodedFile> decode_image_file(const UserFile& image, ImageFormat extension_format, const DecodeLimits& limits) {
    const std::filesystem::path& path = image.shown;
    try {
        auto file = platform::ReadableFile::open(image.at);
        if (!file) return Error{"画像読込失敗: " + path_display(path) + "（" + file.error() + "）"};
        // The reader works on the opened file without owning it, so `file` must outlive it.
        ByteReader reader(file.value());
        // Peeking consumes nothing, so the decoder chosen below still starts at the signature.
        const auto head = reader.peek(kSniffBytes);
        if (!head) return Error{"画像形式判定失敗: " + path_display(path)};
        const auto format = decoder_for(*head, extension_format);
        if (!format) return Error{decode_failure_text(path, format.error())};
        auto decoded = decode_with(format.value(), reader, limits);
        if (!decoded) return Error{decode_failure_text(path, decoded.error())};
        return decoded;
    } catch (const std::bad_alloc&) {
        // Allocation failures and anything else thrown while decoding fail
        // this file only.
        return Error{decode_failure_text(path, decode_reason::kOutOfMemory)};
    } catch (...) {
        // The bad_alloc handler has to stay ahead of this one, or running out of memory would be
        // reported as damaged data.
        return Error{decode_failure_text(path, decode_reason::kCorrupt)};
    }
}

// Has three outcomes: a format, an error when no decoder takes the content, and a success without
// a format when the file cannot be opened or read. The refusal is worded as decode_image_file
// words it, since both ask decoder_for.
Result<std::optional<ImageFormat>> sniff_image_file(const UserFile& image, ImageFormat extension_format) {
    const std::filesystem::path& path = image.shown;
    auto file = platform::ReadableFile::open(image.at);
    if (!file) return std::optional<ImageFormat>();
    ByteReader reader(file.value());
    const auto head = reader.peek(kSniffBytes);
    if (!head) return std::optional<ImageFormat>();
    const auto format = decoder_for(*head, extension_format);
    if (!format) return Error{decode_failure_text(path, format.error())};
    return std::optional<ImageFormat>(format.value());
}

// Takes the format from the caller without sniffing, and returns the bare reason because there is
// no path to name.
Result<DecodedFile> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                                       const DecodeLimits& limits) {
    try {
        ByteReader reader(bytes);
        return decode_with(format, reader, limits);
    } catch (const std::bad_alloc&) {
        return Error{decode_reason::kOutOfMemory};
    } catch (...) {
        return Error{decode_reason::kCorrupt};
    }
}

namespace decode_reason {

// Multiplies as doubles, because the sizes may be the very ones whose integer product overflowed
// in checked_image_bytes.
std::string too_large(std::uint64_t width, std::uint64_t height) {
    // Whole megapixels from 10, one decimal below (only a limit lowered far
    // below the real one gets there).
    const double megapixels = static_cast<double>(width) * static_cast<double>(height) / 1e6;
    // Even two sides of the largest 64-bit value give only 33 digits, which fit with the unit.
    char amount[48];
    // 12000 × 9000 gives "108 MP" and 2000 × 1500 gives "3.0 MP"; 200 × 100 is 0.02 and takes the
    // last branch, so the text does not show "0.0 MP".
    if (megapixels >= 10)
        std::snprintf(amount, sizeof amount, "%.0f MP", megapixels);
    else if (megapixels >= 0.1)
        std::snprintf(amount, sizeof amount, "%.1f MP", megapixels);
    else
        std::snprintf(amount, sizeof amount, "0.1 MP未満");
    return std::string("画像が大きすぎる: ") + amount;
}

}  // namespace decode_reason
}  // namespace pixlane
