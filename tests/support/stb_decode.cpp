// The second JPEG decoder of the tests: stb_image (Debian's libstb-dev),
// compiled here for its JPEG reader alone.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb_image.h>

#include <climits>

#include "support/test_images.h"

namespace pixlane::test {

std::optional<LibjpegImage> stb_decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int width = 0;
    int height = 0;
    int components = 0;
    stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &components, 3);
    if (rgb == nullptr) return std::nullopt;
    LibjpegImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.components = components;
    image.pixels.assign(rgb, rgb + std::size_t{image.width} * image.height * 3);
    stbi_image_free(rgb);
    return image;
}

}  // namespace pixlane::test
