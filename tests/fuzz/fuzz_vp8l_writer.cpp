// The lossless WebP output on a raster made from the fuzz bytes, read back
// with libwebp: every pixel must come back exactly, the colour of fully
// transparent pixels included (the writer keeps ARGB as it is).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "fuzz_support.h"
#include "optimizer/formats/webp/webp_encoder.h"
#include "raster_source.h"

using namespace pixlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source({data, size});
    const std::uint8_t shape = source.byte();
    DecodedImage image;
    image.layout = fuzz::kLayouts[shape & 3];
    image.bit_depth = (shape & 4) ? 16 : 8;
    image.width = 1u + source.byte() % 64u;
    image.height = 1u + source.byte() % 64u;
    if (shape & 8) {
        // Wide strips: long rows, few of them.
        image.width = 1u + source.u16() % 1100u;
        image.height = 1u + image.height % 4u;
    }
    fuzz::fill_samples(image, source);
    const std::vector<std::uint8_t> expected = fuzz::expected_rgba8(image);

    std::string error;
    const auto webp = fuzz::written_bytes(
        "vp8l", [&](platform::WritableFile& out) { return encode_webp(image, {}, out); }, error);
    if (!webp) std::fprintf(stderr, "encoder: %s\n", error.c_str());
    fuzz::require(webp.has_value(), "the writer refused a valid image");

    int width = 0;
    int height = 0;
    std::uint8_t* decoded = WebPDecodeRGBA(webp->data(), webp->size(), &width, &height);
    fuzz::require(decoded != nullptr, "libwebp rejects the output");
    const bool same_size = width == static_cast<int>(image.width) && height == static_cast<int>(image.height);
    const bool same_pixels = same_size && std::memcmp(decoded, expected.data(), expected.size()) == 0;
    WebPFree(decoded);
    fuzz::require(same_size, "dimensions changed");
    fuzz::require(same_pixels, "pixels changed");
    return 0;
}
