// Baseline JPEG encoder (libjpeg-turbo): one scan, optimized Huffman tables,
// gray kept gray, the chroma layout the image brings.
#pragma once

#include "model/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Writes the whole JPEG file to `out` at `quality` (1..100: libjpeg's scaling
// of the standard tables). Failure text: "JPEG encode失敗: {}".
Status encode_jpeg(const DecodedImage& image, int quality, platform::WritableFile& out);

}  // namespace pixlane
