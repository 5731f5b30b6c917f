// Lossless WebP (VP8L) writer of our own.
#pragma once

#include "optimizer/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Failure text: "WebP encode失敗: {}".
Status encode_webp(const DecodedImage& image, platform::WritableFile& out);

}  // namespace pixlane
