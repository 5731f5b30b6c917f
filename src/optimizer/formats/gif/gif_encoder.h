// GIF89a writer of our own (exact palette or NeuQuant, LZW).
#pragma once

#include "model/decoded_image.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Failure text: "GIFフレーム書込失敗: {}".
Status encode_gif(const DecodedImage& image, platform::WritableFile& out);

}  // namespace pixlane
