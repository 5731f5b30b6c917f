// Builds a small DecodedImage of any layout and depth from fuzz bytes, and
// the 8-bit RGBA it stands for, worked out here on its own (gray copied into
// R, G and B, missing alpha opaque, 16-bit samples rounded to 8 bits).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "model/decoded_image.h"

namespace pixlane::fuzz {

inline constexpr ChannelLayout kLayouts[] = {ChannelLayout::Gray, ChannelLayout::GrayAlpha, ChannelLayout::Rgb,
                                             ChannelLayout::Rgba};

// Samples come from `source` in order; when it runs dry the samples written
// so far repeat (a long repetition suits the encoders' match finders).
inline void fill_samples(DecodedImage& image, ByteSource& source) {
    const std::size_t samples = image.samples_per_row() * image.height;
    std::vector<std::uint16_t> values(samples);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        if (source.remaining() > (image.bit_depth == 16 ? 1u : 0u)) {
            values[i] = image.bit_depth == 16 ? source.u16() : source.byte();
            taken = i + 1;
        } else {
            values[i] = taken == 0 ? 0 : values[i % taken];
        }
    }
    if (image.bit_depth == 8) {
        image.pixels.assign(values.begin(), values.end());
    } else {
        image.pixels.resize(samples * 2);
        std::memcpy(image.pixels.data(), values.data(), samples * 2);
    }
}

inline std::uint16_t sample(const DecodedImage& image, std::size_t index) {
    if (image.bit_depth == 8) return image.pixels[index];
    std::uint16_t v = 0;
    std::memcpy(&v, &image.pixels[index * 2], 2);
    return v;
}

inline std::uint8_t to_8_bits(const DecodedImage& image, std::uint16_t v) {
    if (image.bit_depth == 8) return static_cast<std::uint8_t>(v);
    // Nearest 8-bit value; v * 255 / 65535 is never exactly half-way.
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 65535 / 2) / 65535);
}

inline std::vector<std::uint8_t> expected_rgba8(const DecodedImage& image) {
    const unsigned channels = channel_count(image.layout);
    const std::size_t count = std::size_t{image.width} * image.height;
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t s[4] = {0, 0, 0, 255};
        for (unsigned c = 0; c < channels; ++c) s[c] = to_8_bits(image, sample(image, i * channels + c));
        std::uint8_t* p = &rgba[i * 4];
        if (channels <= 2) {
            p[0] = p[1] = p[2] = s[0];
            p[3] = channels == 2 ? s[1] : 255;
        } else {
            std::memcpy(p, s, 4);
        }
    }
    return rgba;
}

}  // namespace pixlane::fuzz
