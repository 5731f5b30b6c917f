// PNG encoder: 8-bit RGBA working image, optional palette quantization,
// then the lossless optimizer; one write.
#pragma once

#include "engine/batch_settings.h"
#include "optimizer/decoded_image.h"
#include "optimizer/formats/encoded.h"
#include "platform/platform.h"
#include "util/parallel_for.h"
#include "util/result.h"

namespace pixlane {

// Failure texts: "PNG encode失敗: {}", "PNG出力失敗: {}". May end with
// CannotWin (nothing written) when the output is certain not to come out
// smaller than `size_to_beat` (kNoSizeToBeat: never). `parallel` runs the
// optimizer's independent pieces; the bytes do not depend on it.
Result<Encoded> encode_png(const DecodedImage& image, const Quality& quality, platform::WritableFile& out,
                           std::uint64_t size_to_beat = kNoSizeToBeat, const ParallelFor& parallel = run_in_order);

}  // namespace pixlane
