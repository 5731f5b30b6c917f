// Lossless WebP (VP8L) writer of our own.
#pragma once

#include "model/decoded_image.h"
#include "optimizer/formats/encoded.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

// Failure text: "WebP encode失敗: {}". May end with CannotWin (nothing
// written) when the output is certain not to come out smaller than
// `size_to_beat` (kNoSizeToBeat: never).
Result<Encoded> encode_webp(const DecodedImage& image, platform::WritableFile& out,
                            std::uint64_t size_to_beat = kNoSizeToBeat);

}  // namespace pixlane
