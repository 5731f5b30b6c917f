// Baseline JPEG encoder (libjpeg-turbo) with the program's fixed layout.
#pragma once

#include "model/batch_settings.h"
#include "model/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Writes the whole JPEG file to `out`. Failure text: "JPEG encode失敗: {}".
Status encode_jpeg(const DecodedImage& image, const Quality& quality, platform::WritableFile& out);

}  // namespace pixlane
