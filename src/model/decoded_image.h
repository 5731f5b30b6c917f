// The decoded raster handed from the decoders to the encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixlane {

// The most EXIF one JPEG APP1 segment holds (65533 payload bytes less the
// "Exif\0\0" prefix). No output carries a larger block, whatever its format.
inline constexpr std::size_t kMaxExifBytes = 65527;

enum class ChannelLayout : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba };

constexpr unsigned channel_count(ChannelLayout layout) {
    switch (layout) {
        case ChannelLayout::Gray: return 1;
        case ChannelLayout::GrayAlpha: return 2;
        case ChannelLayout::Rgb: return 3;
        case ChannelLayout::Rgba: return 4;
    }
    return 4;
}

// How many pixels across and down share one chroma sample in a JPEG source:
// (1, 1) is 4:4:4, (2, 2) 4:2:0, (2, 1) 4:2:2, (1, 2) 4:4:0. Every other
// source is (1, 1).
struct ChromaSubsampling {
    std::uint8_t across = 1;
    std::uint8_t down = 1;
    bool operator==(const ChromaSubsampling&) const = default;
};

// Rows top to bottom, no padding. 16-bit samples are stored as native-endian
// std::uint16_t values (two bytes each) in `pixels`.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ChannelLayout layout = ChannelLayout::Rgba;
    std::uint8_t bit_depth = 8;  // 8 or 16
    std::vector<std::uint8_t> pixels;
    // The input's embedded ICC profile, as stored (empty when it had none).
    // Encoders writing RGB carry an RGB profile over so colours stay as they
    // were; other profiles do not fit what they write and are left out.
    std::vector<std::uint8_t> icc_profile{};
    // The EXIF block the output carries (TIFF data, no "Exif\0\0" prefix, at
    // most kMaxExifBytes), already made true for these pixels; empty when it
    // carries none. The JPEG, PNG and WebP encoders write it as it is.
    std::vector<std::uint8_t> exif{};
    // The source's chroma layout, kept by the JPEG encoder (upright like the
    // pixels); other encoders ignore it.
    ChromaSubsampling chroma{};

    std::size_t samples_per_row() const { return std::size_t{width} * channel_count(layout); }
    std::size_t bytes_per_row() const { return samples_per_row() * (bit_depth == 16 ? 2u : 1u); }
};

// round(v * 255 / 65535), halves away from zero.
constexpr std::uint8_t scale_16_to_8(std::uint16_t v) {
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

// The 8-bit RGBA working image shared by the PNG, WebP and GIF encoders:
// gray copied into R, G, B; missing alpha 255; 16-bit samples scaled.
std::vector<std::uint8_t> to_rgba8(const DecodedImage& image);

// 8-bit RGB for the JPEG encoder: gray copied, alpha dropped without blending.
std::vector<std::uint8_t> to_rgb8(const DecodedImage& image);

}  // namespace pixlane
