// Arbitrary bytes through the lossless JPEG rewrite: whatever comes out is
// a JPEG our decoder reads to exactly the pixels of the input, and an input
// it cannot read whole is never rewritten.
#include "decode_check.h"
#include "optimizer/formats/jpeg/jpeg_lossless.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pixlane;
    const std::span<const std::uint8_t> input(data, size);
    const auto rewritten = losslessly_rewritten_jpeg(input);
    if (!rewritten) return 0;
    const DecodeLimits limits{fuzz::kFuzzDecodeLimit};
    const auto before = decode_image_bytes(input, ImageFormat::Jpeg, limits);
    const auto after = decode_image_bytes(*rewritten, ImageFormat::Jpeg, limits);
    // Beyond the small limit both may fail; a file the decoder reads must
    // read as the same picture after the rewrite.
    if (!before) return 0;
    fuzz::require(after.ok(), "the rewrite of a readable file does not decode");
    fuzz::require(after.value().image.pixels == before.value().image.pixels, "the rewrite changed the pixels");
    fuzz::require(after.value().image.width == before.value().image.width &&
                      after.value().image.height == before.value().image.height,
                  "the rewrite changed the size");
    return 0;
}
