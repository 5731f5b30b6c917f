// Baseline JPEG encoder (libjpeg-turbo): one scan, optimized Huffman tables,
// gray kept gray, the chroma layout the image brings.
#pragma once

#include "model/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// The beginning of its failure texts.
inline constexpr const char* kJpegEncodeFailure = "JPEG encode失敗: ";

// Writes the whole JPEG file to `out` at `quality` (1..100: libjpeg's scaling
// of the standard tables). Failure text: kJpegEncodeFailure and why.
Status encode_jpeg(const DecodedImage& image, int quality, platform::WritableFile& out);

}  // namespace pixlane
