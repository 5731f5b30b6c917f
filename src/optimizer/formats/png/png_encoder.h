// PNG encoder: 8-bit RGBA working image, optional palette quantization,
// then the lossless optimizer; one write.
#pragma once

#include <optional>

#include "model/decoded_image.h"
#include "optimizer/formats/encoded.h"
#include "platform/platform.h"
#include "util/parallel_for.h"
#include "util/result.h"

namespace pixlane {

// libimagequant's quality range, 0..100 each. A minimum above the maximum
// is refused by the quantizer, and the image stays full colour.
struct QuantizationRange {
    int minimum = 0;
    int maximum = 100;
    friend bool operator==(const QuantizationRange&, const QuantizationRange&) = default;
};

struct PngEncodeSettings {
    // Palette quantization first; none (the default) keeps the image lossless.
    std::optional<QuantizationRange> quantization;
    // Effort level of the lossless optimizer: 2, 3 (the default) or 4.
    int optimizer_level = 3;
};

// The two beginnings of its failure texts: making the PNG, and writing it.
inline constexpr const char* kPngEncodeFailure = "PNG encode失敗: ";
inline constexpr const char* kPngWriteFailure = "PNG出力失敗: ";

// Failure texts: kPngEncodeFailure or kPngWriteFailure and why. May end with
// CannotWin (nothing written) when the output is certain not to come out
// smaller than `size_to_beat` (kNoSizeToBeat: never). `parallel` runs the
// optimizer's independent pieces; the bytes do not depend on it.
Result<Encoded> encode_png(const DecodedImage& image, const PngEncodeSettings& settings, platform::WritableFile& out,
                           std::uint64_t size_to_beat = kNoSizeToBeat, const ParallelFor& parallel = run_in_order);

}  // namespace pixlane
