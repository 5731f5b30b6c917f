// The libwebp settings of both codings, chosen by measurements against the
// reference command line encoder (bench/webp_bench.sh); the figures are at
// each constant.
#include "optimizer/formats/webp/libwebp_coding.h"

#include <webp/encode.h>

#include <memory>
#include <string>

namespace pixlane::webp {
namespace {

// Lossy: libwebp's default preset at method 4 (its own default), which
// bench/webp_bench.sh shows byte for byte equal to `cwebp -q Q`. Measured
// with cwebp -q 90 on 4 JPEG wallpapers (bytes, CPU, ssimulacra against
// method 4): method 6 0.95-1.01x the bytes at 1.3-1.4x the CPU, distance
// worse on one (0.0018 vs 0.0015); method 5 0.97-1.01x the bytes at
// 1.03-1.16x the CPU, distance worse on two; sharp RGB->YUV 1.03-1.12x the
// bytes at 1.9-2.4x the CPU, distance better on one only (0.0077 vs 0.0105);
// the automatic filter strength the same bytes at 1.2-3.4x the CPU, distance
// 0.5-6% better. None stays within the bytes and CPU of the reference at a
// distance no worse: all stay off.
constexpr int kLossyMethod = 4;
constexpr bool kSharpYuv = false;

// Lossless: libwebp's default effort (quality 75, method 4), the bytes the
// reference encoder writes by default. Our own VP8L writer, used before,
// wrote 1.16-1.78x these bytes (in 0.3-0.9x the CPU) on 6 images, two
// photographs, two wallpapers and two logos, and was removed.
constexpr float kLosslessEffort = 75;
constexpr int kLosslessMethod = 4;

const char* reason(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "image size not supported";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition too large";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
        default: return "libwebp error";
    }
}

struct PictureDeleter {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

struct WriterDeleter {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

Result<std::vector<std::uint8_t>> encoded_file(const RgbaView& image, const WebPConfig& config) {
    if (!WebPValidateConfig(&config)) return Error{"invalid settings"};
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return Error{"libwebp version mismatch"};
    std::unique_ptr<WebPPicture, PictureDeleter> owned(&picture);
    picture.use_argb = config.lossless;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    const int stride = static_cast<int>(image.width * image.channels);
    // An opaque image goes in without its alpha, so no alpha plane is coded.
    const int imported = image.channels == 3 ? WebPPictureImportRGB(&picture, image.pixels, stride)
                         : image.opaque      ? WebPPictureImportRGBX(&picture, image.pixels, stride)
                                             : WebPPictureImportRGBA(&picture, image.pixels, stride);
    if (!imported) return Error{"out of memory"};

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, WriterDeleter> held(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) return Error{reason(picture.error_code)};
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace

Result<std::vector<std::uint8_t>> lossy_file(const RgbaView& image, int quality) {
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality))) {
        return Error{"libwebp version mismatch"};
    }
    config.method = kLossyMethod;
    config.use_sharp_yuv = kSharpYuv ? 1 : 0;
    // The alpha plane is coded without loss, at the lossless default effort.
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    return encoded_file(image, config);
}

Result<std::vector<std::uint8_t>> lossless_file(const RgbaView& image) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return Error{"libwebp version mismatch"};
    config.lossless = 1;
    config.exact = 1;
    config.quality = kLosslessEffort;
    config.method = kLosslessMethod;
    return encoded_file(image, config);
}

}  // namespace pixlane::webp
