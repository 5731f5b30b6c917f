#include "optimizer/formats/gif/neuquant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace pixlane::gif {
namespace {

// The classic schedule: 100 cycles, learning rate decaying by 1/alphadec per
// cycle, neighbourhood radius starting at 1/8 of the network and shrinking
// by 1/30 per cycle, frequency-sensitive bias (beta 1/1024, gamma 1024).
constexpr unsigned kCycles = 100;
constexpr double kInitialRadius = kNetworkSize / 8.0;
constexpr double kRadiusDecay = 1.0 / 30.0;
constexpr float kBeta = 1.0f / 1024.0f;
constexpr float kGamma = 1024.0f;
// Steps through the image by a prime that does not divide the pixel count,
// so a sampled pass spreads over the whole picture.
constexpr std::array<std::size_t, 4> kSamplingPrimes = {499, 491, 487, 503};
// 256 neurons need a few hundred lessons each to settle; small images are
// walked round several times to give them that (large ones never are).
constexpr std::size_t kMinSamples = 100 * kNetworkSize;

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, unsigned sample_factor) {
    // Start on the grey diagonal, all opaque: most images are, and alpha
    // only moves where transparent pixels pull it.
    for (unsigned i = 0; i < kNetworkSize; ++i) {
        const float v = static_cast<float>(i) * 256.0f / kNetworkSize;
        network_[0][i] = network_[1][i] = network_[2][i] = v;
        network_[3][i] = 255.0f;
        frequency_[i] = 1.0f / kNetworkSize;
    }
    learn(rgba, sample_factor);
    finish();
}

unsigned NeuQuant::contest(const Pixel& px) {
    // Finds the closest neuron, and the closest after subtracting the bias
    // that favours rarely chosen neurons; the biased winner learns.
    std::array<float, kNetworkSize> dist;
    std::array<float, kNetworkSize> biased;
    for (unsigned i = 0; i < kNetworkSize; ++i) {
        dist[i] = std::abs(network_[0][i] - px[0]) + std::abs(network_[1][i] - px[1]) +
                  std::abs(network_[2][i] - px[2]) + std::abs(network_[3][i] - px[3]);
        biased[i] = dist[i] - bias_[i];
    }
    for (unsigned i = 0; i < kNetworkSize; ++i) {
        const float decay = frequency_[i] * kBeta;
        frequency_[i] -= decay;
        bias_[i] += decay * kGamma;
    }
    unsigned best_index = 0, best_biased_index = 0;
    float best = dist[0], best_biased = biased[0];
    for (unsigned i = 1; i < kNetworkSize; ++i) {
        if (dist[i] < best) {
            best = dist[i];
            best_index = i;
        }
        if (biased[i] < best_biased) {
            best_biased = biased[i];
            best_biased_index = i;
        }
    }
    frequency_[best_index] += kBeta;
    bias_[best_index] -= kBeta * kGamma;
    return best_biased_index;
}

void NeuQuant::move_neuron(unsigned index, float rate, const Pixel& px) {
    for (unsigned c = 0; c < 4; ++c) network_[c][index] -= rate * (network_[c][index] - px[c]);
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, unsigned sample_factor) {
    const std::size_t pixels = rgba.size() / 4;
    if (pixels == 0) return;
    if (pixels < kSamplingPrimes.back()) sample_factor = 1;
    const double alpha_decay = 30.0 + (sample_factor - 1) / 3;
    const std::size_t samples = std::max(pixels / sample_factor, kMinSamples);
    const std::size_t per_cycle = std::max<std::size_t>(1, samples / kCycles);
    std::size_t step = kSamplingPrimes.back();
    for (const auto prime : kSamplingPrimes) {
        if (pixels % prime != 0) {
            step = prime;
            break;
        }
    }
    step %= pixels;
    if (step == 0) step = 1;

    float rate = 1.0f;
    double radius = kInitialRadius;
    std::vector<float> neighbour_rate;
    auto update_neighbourhood = [&]() {
        const int r = static_cast<int>(radius);
        neighbour_rate.assign(static_cast<std::size_t>(std::max(r, 0)), 0.0f);
        if (r <= 1) {
            neighbour_rate.clear();
            return;
        }
        for (int i = 0; i < r; ++i) {
            neighbour_rate[static_cast<std::size_t>(i)] =
                rate * static_cast<float>(r * r - i * i) / static_cast<float>(r * r);
        }
    };
    update_neighbourhood();

    std::size_t pos = 0;
    for (std::size_t i = 0; i < samples;) {
        const std::uint8_t* p = &rgba[pos * 4];
        const Pixel px = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                          static_cast<float>(p[3])};
        const unsigned winner = contest(px);
        move_neuron(winner, rate, px);
        // Neighbours in index order move too, less the farther they are:
        // this keeps the map ordered and spreads colours over it.
        for (std::size_t d = 1; d < neighbour_rate.size(); ++d) {
            if (winner + d < kNetworkSize) move_neuron(static_cast<unsigned>(winner + d), neighbour_rate[d], px);
            if (winner >= d) move_neuron(static_cast<unsigned>(winner - d), neighbour_rate[d], px);
        }
        pos += step;
        if (pos >= pixels) pos -= pixels;
        ++i;
        if (i % per_cycle == 0) {
            rate -= rate / static_cast<float>(alpha_decay);
            radius -= radius * kRadiusDecay;
            update_neighbourhood();
        }
    }
}

void NeuQuant::finish() {
    for (unsigned i = 0; i < kNetworkSize; ++i) {
        for (unsigned c = 0; c < 4; ++c) {
            colours_[i][c] = static_cast<std::uint8_t>(std::clamp(std::lround(network_[c][i]), 0l, 255l));
        }
    }
    std::array<std::uint16_t, kNetworkSize> order;
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return colours_[a][1] < colours_[b][1]; });
    for (unsigned i = 0; i < kNetworkSize; ++i) by_green_[i] = static_cast<std::uint8_t>(order[i]);
    unsigned k = 0;
    for (unsigned g = 0; g <= 256; ++g) {
        while (k < kNetworkSize && colours_[by_green_[k]][1] < g) ++k;
        green_start_[g] = static_cast<std::uint16_t>(k);
    }
}

std::uint8_t NeuQuant::nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    // Walk outwards from the pixel's green in green order; once the green
    // difference alone reaches the best distance, nothing farther can win.
    int best = 1 << 30;
    std::uint8_t best_index = 0;
    auto visit = [&](unsigned sorted) {
        const auto& c = colours_[by_green_[sorted]];
        const int dist = std::abs(c[0] - r) + std::abs(c[1] - g) + std::abs(c[2] - b) + std::abs(c[3] - a);
        if (dist < best || (dist == best && by_green_[sorted] < best_index)) {
            best = dist;
            best_index = by_green_[sorted];
        }
    };
    int up = green_start_[g];
    int down = up - 1;
    while (up < static_cast<int>(kNetworkSize) || down >= 0) {
        if (up < static_cast<int>(kNetworkSize)) {
            if (colours_[by_green_[up]][1] - g > best) {
                up = kNetworkSize;
            } else {
                visit(static_cast<unsigned>(up++));
            }
        }
        if (down >= 0) {
            if (g - colours_[by_green_[down]][1] > best) {
                down = -1;
            } else {
                visit(static_cast<unsigned>(down--));
            }
        }
    }
    return best_index;
}

}  // namespace pixlane::gif
