// WebP decoding with libwebp. libwebp decodes from memory, so the file is
// read whole (counted against the limit). A still image becomes RGB, or RGBA
// when the bitstream says it has alpha; an animated file is flagged and its
// first frame composed by the animation decoder.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/exif_orientation.h"
#include "optimizer/decode/format_decoders.h"

namespace pixlane::decode_detail {
namespace {

Error status_error(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return Error{decode_reason::kOutOfMemory};
        case VP8_STATUS_UNSUPPORTED_FEATURE: return Error{decode_reason::kUnsupported};
        // All the data was given: "suspended" also means it ran out.
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED: return Error{decode_reason::kTruncated};
        default: return Error{decode_reason::kCorrupt};
    }
}

Result<std::vector<std::uint8_t>> read_all(ByteReader& reader, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    for (auto chunk = reader.next_chunk(); !chunk.empty(); chunk = reader.next_chunk()) {
        if (bytes.size() + chunk.size() > limit) {
            constexpr std::uint64_t kMiB = 1024 * 1024;
            const std::string amount = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                                         : std::to_string(limit) + " バイト";
            return Error{"ファイルが大きすぎる: " + amount + "超"};
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    if (reader.failed()) return Error{decode_reason::kReadFailed};
    return bytes;
}

// What libwebp holds for the whole image besides our pixels: a lossless
// bitstream is decoded into 4 bytes per pixel first; a lossy image's alpha
// plane takes 1 byte per pixel, and decoding its lossless-coded form 1 more.
unsigned library_bytes_per_pixel(const WebPBitstreamFeatures& features) {
    constexpr int kLossless = 2;
    if (features.format == kLossless) return 4;
    return features.has_alpha ? 2 : 0;
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

Result<DecodedFile> decode_first_frame(const std::vector<std::uint8_t>& bytes, const DecodeLimits& limits) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return Error{decode_reason::kUnsupported};
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return Error{decode_reason::kCorrupt};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return Error{decode_reason::kCorrupt};
    const auto frame_bytes = checked_image_bytes(info.canvas_width, info.canvas_height, 4, 1, limits.max_image_bytes);
    if (!frame_bytes) return over_limit_error(info.canvas_width, info.canvas_height, limits.max_image_bytes);
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return Error{decode_reason::kCorrupt};
    DecodedFile out;
    out.animated = true;
    out.image.width = info.canvas_width;
    out.image.height = info.canvas_height;
    out.image.layout = ChannelLayout::Rgba;
    out.image.bit_depth = 8;
    out.image.pixels.assign(canvas, canvas + *frame_bytes);
    return out;
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The EXIF orientation and ICC profile of the extended format's chunks. The
// demuxer only walks the chunk headers; a file it rejects simply has neither.
void take_metadata(const std::vector<std::uint8_t>& bytes, DecodedFile& out) {
    // Only the extended form (VP8X first) carries these chunks.
    if (bytes.size() < 16 || std::memcmp(bytes.data() + 12, "VP8X", 4) != 0) return;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) return;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
        out.orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
        out.exif = stored_exif({chunk.chunk.bytes, chunk.chunk.size});
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        out.image.icc_profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

}  // namespace

Result<DecodedFile> decode_webp(ByteReader& reader, const DecodeLimits& limits) {
    auto bytes = read_all(reader, limits.max_image_bytes);
    if (!bytes) return Error{bytes.error()};
    const std::vector<std::uint8_t>& data = bytes.value();

    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK) return status_error(status);
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);

    if (features.has_animation) {
        // The animation decoder keeps two canvases of its own besides our copy.
        if (!checked_image_bytes(width, height, 4 * 3, 1, limits.max_image_bytes)) {
            return over_limit_error(width, height, limits.max_image_bytes);
        }
        return decode_first_frame(data, limits);
    }

    const unsigned channels = features.has_alpha ? 4 : 3;
    const auto pixel_bytes = checked_image_bytes(width, height, channels, 1, limits.max_image_bytes);
    if (!pixel_bytes ||
        !checked_image_bytes(width, height, channels + library_bytes_per_pixel(features), 1, limits.max_image_bytes)) {
        return over_limit_error(width, height, limits.max_image_bytes);
    }
    DecodedFile out;
    DecodedImage& image = out.image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.layout = channels == 4 ? ChannelLayout::Rgba : ChannelLayout::Rgb;
    image.bit_depth = 8;
    image.pixels.resize(static_cast<std::size_t>(*pixel_bytes));
    // The full decoder call, for its status: why a file failed.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Error{decode_reason::kUnsupported};
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(image.bytes_per_row());
    config.output.u.RGBA.size = image.pixels.size();
    const VP8StatusCode decoded = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) return status_error(decoded);
    take_metadata(data, out);
    return out;
}

}  // namespace pixlane::decode_detail
