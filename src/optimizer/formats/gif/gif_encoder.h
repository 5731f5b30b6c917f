// GIF89a writer of our own (exact palette or NeuQuant, LZW).
#pragma once

#include "model/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// The beginning of its failure texts.
inline constexpr const char* kGifWriteFailure = "GIFフレーム書込失敗: ";

// Failure text: kGifWriteFailure and why.
Status encode_gif(const DecodedImage& image, platform::WritableFile& out);

}  // namespace pixlane
