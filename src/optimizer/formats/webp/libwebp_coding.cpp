// Settings, measured with bench/webp_gif_bench.sh on photographs (JPEG and
// PNG wallpapers), screenshots and graphics against the reference command
// line encoder at the same quality; the figures are in the benchmark's note
// and repeated at each constant.
#include "optimizer/formats/webp/libwebp_coding.h"

#include <webp/encode.h>

#include <memory>
#include <string>

namespace pixlane::webp {
namespace {

// Lossy: libwebp's default preset at method 4 (its own default). Method 6
// came out 1-2% smaller at 1.4-1.6x the CPU (above the 1.2x allowed), and
// sharp RGB->YUV cost 1.3x the CPU for a ssimulacra gain within noise on
// photographs; both stay off.
constexpr int kLossyMethod = 4;
constexpr bool kSharpYuv = false;

// Lossless: libwebp's default effort (quality 75, method 4), the size the
// reference encoder writes by default. Our own VP8L writer, kept before,
// wrote 1.2-1.8x these bytes.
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
