// WebP output: lossy (VP8) for the lossy presets, lossless (VP8L) with
// exact pixels otherwise, both coded by libwebp; ICC profile and EXIF in
// the extended container.
#pragma once

#include <optional>

#include "model/decoded_image.h"
#include "optimizer/formats/encoded.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

struct WebpEncodeSettings {
    // Lossy quality 0..100 (the alpha plane, if any, coded losslessly);
    // none: lossless, every pixel exact, colours under full transparency
    // included. Default: none.
    std::optional<int> lossy_quality;
    // With a lossy quality: also code the image losslessly and write that
    // when it is smaller (flat graphics, icons, screenshots). Default: off.
    bool smaller_of_lossless = false;
};

// The beginning of its failure texts.
inline constexpr const char* kWebpEncodeFailure = "WebP encode失敗: ";

// Failure text: kWebpEncodeFailure and why. May end with CannotWin (nothing
// written) when a lossless output is certain not to come out smaller than
// `size_to_beat` (kNoSizeToBeat: never).
Result<Encoded> encode_webp(const DecodedImage& image, const WebpEncodeSettings& settings, platform::WritableFile& out,
                            std::uint64_t size_to_beat = kNoSizeToBeat);

}  // namespace pixlane
