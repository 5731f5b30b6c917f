// Our GIF writer on a raster made from the fuzz bytes, read back with giflib.
// With at most 256 colours after alpha is reduced to on/off (alpha 0 is
// transparent, any other alpha opaque) the palette is exact: every opaque
// pixel keeps its RGB and every alpha-0 pixel is the transparent index.
// Above 256 colours the writer quantizes; the file must still read back as
// one frame of the right size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "fuzz_support.h"
#include "optimizer/formats/gif/gif_encoder.h"
#include "raster_source.h"
#include "support/gif_memory_reader.h"

using namespace pixlane;

namespace {

// Palette mode: up to 256 RGBA entries, then one index per pixel.
void fill_from_palette(DecodedImage& image, fuzz::ByteSource& source) {
    image.layout = ChannelLayout::Rgba;
    image.bit_depth = 8;
    const unsigned entries = 1u + source.byte();
    std::vector<std::array<std::uint8_t, 4>> palette(entries);
    for (auto& e : palette)
        for (auto& c : e) c = source.byte();
    const std::size_t count = std::size_t{image.width} * image.height;
    image.pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(&image.pixels[i * 4], palette[source.byte() % entries].data(), 4);
}

void check_exact(const GifFileType& gif, const std::vector<std::uint8_t>& rgba) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    if (DGifSavedExtensionToGCB(const_cast<GifFileType*>(&gif), 0, &gcb) != GIF_OK)
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    const SavedImage& frame = gif.SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif.SColorMap;
    fuzz::require(map != nullptr, "no colour table");
    const std::size_t count = rgba.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        const int index = frame.RasterBits[i];
        if (p[3] == 0) {
            fuzz::require(index == gcb.TransparentColor, "an alpha-0 pixel is not the transparent index");
            continue;
        }
        fuzz::require(index != gcb.TransparentColor, "an opaque pixel became transparent");
        fuzz::require(index < map->ColorCount, "index outside the colour table");
        const GifColorType& c = map->Colors[index];
        fuzz::require(c.Red == p[0] && c.Green == p[1] && c.Blue == p[2], "an opaque pixel changed colour");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source({data, size});
    const std::uint8_t shape = source.byte();
    DecodedImage image;
    image.width = 1u + source.byte() % 64u;
    image.height = 1u + source.byte() % 64u;
    if (shape & 8) {
        fill_from_palette(image, source);
    } else {
        // Free samples can exceed 256 colours and take the slower quantizer.
        image.width = 1u + (image.width - 1u) % 32u;
        image.height = 1u + (image.height - 1u) % 32u;
        image.layout = fuzz::kLayouts[shape & 3];
        image.bit_depth = (shape & 4) ? 16 : 8;
        fuzz::fill_samples(image, source);
    }
    const std::vector<std::uint8_t> rgba = fuzz::expected_rgba8(image);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const std::uint8_t* p = &rgba[i];
        // Every transparent pixel shares one entry whatever its RGB.
        colours.insert(p[3] == 0 ? 0x1000000u : (std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]));
    }

    std::string error;
    const auto gif = fuzz::written_bytes(
        "gif", [&](platform::WritableFile& out) { return encode_gif(image, out); }, error);
    if (!gif) std::fprintf(stderr, "encoder: %s\n", error.c_str());
    fuzz::require(gif.has_value(), "the writer refused a valid image");

    pixlane::test::GifMemoryReader reader{*gif};
    int status = 0;
    GifFileType* decoded = DGifOpen(&reader, pixlane::test::read_gif_from_memory, &status);
    fuzz::require(decoded != nullptr, "giflib cannot open the output");
    const bool slurped = DGifSlurp(decoded) == GIF_OK;
    const bool one_frame = slurped && decoded->ImageCount == 1;
    const bool sized = one_frame && decoded->SWidth == static_cast<int>(image.width) &&
                       decoded->SHeight == static_cast<int>(image.height) &&
                       decoded->SavedImages[0].ImageDesc.Left == 0 && decoded->SavedImages[0].ImageDesc.Top == 0 &&
                       decoded->SavedImages[0].ImageDesc.Width == static_cast<int>(image.width) &&
                       decoded->SavedImages[0].ImageDesc.Height == static_cast<int>(image.height) &&
                       !decoded->SavedImages[0].ImageDesc.Interlace;
    if (sized && colours.size() <= 256) check_exact(*decoded, rgba);
    DGifCloseFile(decoded, &status);
    fuzz::require(slurped, "giflib cannot read the output");
    fuzz::require(one_frame, "not exactly one frame");
    fuzz::require(sized, "frame size or place changed");
    return 0;
}
