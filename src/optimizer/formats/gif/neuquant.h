// NeuQuant: the neural-network colour quantizer (Kohonen self-organising
// map of 256 neurons over RGBA). All state lives in the object, one per call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pixlane::gif {

constexpr unsigned kNetworkSize = 256;

class NeuQuant {
public:
    // Learns from `rgba` (4 bytes per pixel), visiting one pixel in
    // `sample_factor` (1 for tiny images).
    NeuQuant(std::span<const std::uint8_t> rgba, unsigned sample_factor);

    // The learnt colours, RGBA.
    const std::array<std::array<std::uint8_t, 4>, kNetworkSize>& colours() const { return colours_; }

    // Index of the nearest learnt colour (sum of absolute differences).
    std::uint8_t nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;

private:
    using Pixel = std::array<float, 4>;

    void learn(std::span<const std::uint8_t> rgba, unsigned sample_factor);
    unsigned contest(const Pixel& px);
    void move_neuron(unsigned index, float rate, const Pixel& px);
    void finish();

    // One array per channel so the distance loop vectorizes.
    std::array<std::array<float, kNetworkSize>, 4> network_{};
    std::array<float, kNetworkSize> bias_{};
    std::array<float, kNetworkSize> frequency_{};

    std::array<std::array<std::uint8_t, 4>, kNetworkSize> colours_{};
    // Search order by green, and where each green value starts in it.
    std::array<std::uint8_t, kNetworkSize> by_green_{};
    std::array<std::uint16_t, 257> green_start_{};
};

}  // namespace pixlane::gif
