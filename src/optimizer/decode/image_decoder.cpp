// Entry points of decoding: opening the file, content sniffing, choosing the
// per-format decoder and mapping its failure to the pipeline's texts.
#include "optimizer/decode/image_decoder.h"

#include <new>
#include <string>

#include "optimizer/decode/byte_reader.h"
#include "optimizer/decode/format_decoders.h"
#include "util/byte_fields.h"
#include "util/text.h"

namespace pixlane {
namespace {

constexpr std::size_t kSniffBytes = 16;

Result<DecodedFile> decode_with(ImageFormat format, ByteReader& reader, const DecodeLimits& limits) {
    switch (format) {
        case ImageFormat::Jpeg: return decode_detail::decode_jpeg(reader, limits);
        case ImageFormat::Png: return decode_detail::decode_png(reader, limits);
        case ImageFormat::Gif: return decode_detail::decode_gif(reader, limits);
        case ImageFormat::Webp: return decode_detail::decode_webp(reader, limits);
    }
    return Error{"unknown format"};
}

Error decode_failure(const std::filesystem::path& path) { return Error{"画像decode失敗: " + path_display(path)}; }

}  // namespace

namespace decode_detail {

// Each multiplication is checked because a wrapped product could look small: 2^32 x 2^32 wraps to
// 0 in 64 bits. A total equal to the limit passes, so 16384 x 8192 x 4 x 1 = 536870912 fits a 512
// MiB limit.
std::optional<std::uint64_t> checked_image_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                                 unsigned bytes_per_sample, std::uint64_t limit) {
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(width, height, &total)) return std::nullopt;
    if (__builtin_mul_overflow(total, std::uint64_t{channels}, &total)) return std::nullopt;
    if (__builtin_mul_overflow(total, std::uint64_t{bytes_per_sample}, &total)) return std::nullopt;
    if (total > limit) return std::nullopt;
    return total;
}

// The size is compared after the prefix is removed. A larger block is dropped whole, since offsets
// inside it could point past a cut. The result is a copy because the span may view memory the
// decoder frees, such as libjpeg's saved markers.
std::vector<std::uint8_t> stored_exif(std::span<const std::uint8_t> block) {
    const std::span<const std::uint8_t> tiff = without_exif_prefix(block);
    if (tiff.size() > kMaxExifBytes) return {};
    return {tiff.begin(), tiff.end()};
}

Error over_limit_error(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
    return Error{"image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs more than " +
                 std::to_string(limit) + " bytes"};
}

}  // namespace decode_detail

Result<DecodedFile> decode_image_file(const std::filesystem::path& path, ImageFormat extension_format,
                                      const DecodeLimits& limits) {
    try {
        auto file = platform::ReadableFile::open(path);
        if (!file) return Error{"画像読込失敗: " + path_display(path)};
        // The reader keeps a pointer to the file, so the file must outlive it.
        ByteReader reader(file.value());
        // Peeking leaves these bytes unread, so the decoder still starts at the first byte. A file
        // under 16 bytes gives a shorter head; only a read error gives none.
        const auto head = reader.peek(kSniffBytes);
        if (!head) return Error{"画像形式判定失敗: " + path_display(path)};
        const auto format = content_format(*head, extension_format);
        if (!format) return decode_failure(path);
        auto decoded = decode_with(*format, reader, limits);
        // The decoder's own text is dropped here in favour of one that names the path.
        if (!decoded) return decode_failure(path);
        return decoded;
    } catch (...) {
        // Allocation failures and anything else thrown while decoding fail
        // this file only.
        return decode_failure(path);
    }
}

Result<DecodedFile> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format,
                                       const DecodeLimits& limits) {
    try {
        ByteReader reader(bytes);
        // The decoder's error text passes through unchanged. Bytes of another format fail inside
        // the chosen decoder.
        return decode_with(format, reader, limits);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory"};
    } catch (...) {
        return Error{"decoding failed"};
    }
}

}  // namespace pixlane
