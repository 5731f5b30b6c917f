// The records shared by the stages of the lossless PNG optimizer: the header,
// kept chunks, the parsed datastream and the canonical raster.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pixlane::png {

// Every buffer the optimizer sizes from the file (inflated image data, raster
// samples, the RGBA expansion) is checked against this before allocating.
inline constexpr std::uint64_t kMaxBufferBytes = 512ull << 20;

// What becomes of an eXIf chunk: stripped like the other metadata chunks
// save for an orientation other than 1, which the stored pixels need to be
// shown the right way up (kept as a block of that one tag); or kept whole
// when it comes before the image data (the encoder's own block, made for the
// pixels it writes).
enum class ExifChunk : std::uint8_t { OrientationOnly, Keep };

enum class PngColorType : std::uint8_t { Gray = 0, Rgb = 2, Palette = 3, GrayAlpha = 4, Rgba = 6 };

constexpr unsigned channels_of(PngColorType type) {
    switch (type) {
        case PngColorType::Gray: return 1;
        case PngColorType::Rgb: return 3;
        case PngColorType::Palette: return 1;
        case PngColorType::GrayAlpha: return 2;
        case PngColorType::Rgba: return 4;
    }
    return 4;
}

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 8;
    PngColorType color_type = PngColorType::Rgba;
    bool interlaced = false;
};

struct PngChunk {
    std::string type;  // four ASCII letters
    std::vector<std::uint8_t> data;
};

struct ParsedPng {
    PngHeader header;
    // Kept ancillary chunks and PLTE/tRNS, in file order, before the image data.
    std::vector<PngChunk> before_idat;
    // Kept ancillary chunks after the image data (animation frames).
    std::vector<PngChunk> after_idat;
    std::vector<std::uint8_t> palette;  // PLTE: RGB triples
    std::vector<std::uint8_t> trns;     // tRNS payload as stored
    std::vector<std::uint8_t> idat;     // all IDAT payloads joined: one zlib stream
    bool animated = false;              // acTL present
    bool has_icc_profile = false;       // iCCP present: keep gray and colour apart
};

// Pixels unpacked to one sample per byte for bit depths up to 8, or two
// big-endian bytes per sample for 16; rows top to bottom, no padding.
struct PngRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColorType color_type = PngColorType::Rgba;
    std::uint8_t bit_depth = 8;
    std::vector<std::uint8_t> samples;
    std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA entries (alpha from tRNS)
    std::optional<std::array<std::uint16_t, 3>> key;   // tRNS colour key (gray uses [0])

    std::size_t pixel_count() const { return std::size_t{width} * height; }
    unsigned sample_bytes() const { return bit_depth == 16 ? 2u : 1u; }
    unsigned channels() const { return channels_of(color_type); }
};

// 8-bit RGBA pixels held elsewhere, read in place: interleaved RGBA rows,
// or one palette index per pixel with the palette's RGBA entries. Either
// way the optimizer treats it as an 8-bit RGBA image.
struct Rgba8Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* rgba = nullptr;                    // width * height * 4 bytes, or
    const std::uint8_t* indices = nullptr;                 // width * height bytes into
    const std::array<std::uint8_t, 4>* palette = nullptr;  // these entries
    // Every pixel has R = G = B, and the image is to be treated as the gray
    // and alpha PNG of it (intermediate_png's GrayAlpha), as a gray ICC
    // profile needs.
    bool gray = false;

    std::size_t pixel_count() const { return std::size_t{width} * height; }
};

}  // namespace pixlane::png
