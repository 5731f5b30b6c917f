// PNG encoder: 8-bit RGBA working image, optional palette quantization,
// then the lossless optimizer; one write.
#pragma once

#include "engine/batch_settings.h"
#include "optimizer/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Failure texts: "PNG encode失敗: {}", "PNG出力失敗: {}".
Status encode_png(const DecodedImage& image, const Quality& quality, platform::WritableFile& out);

}  // namespace pixlane
