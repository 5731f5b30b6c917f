/*
 * Turns RGBA pixels into a palette of at most 256 colours and one index per pixel. Alpha is
 * normalized in place first, leaving each pixel either opaque or equal to one shared transparent
 * colour, and the indexing step relies on that. Indexing tries an exact palette, collecting
 * distinct packed colours in a hash set, and falls back to a trained NeuQuant network when a 257th
 * colour turns up. Both routes find the transparent index by the same lookup as the transparent
 * pixels, so the two agree.
 */
#include "optimizer/formats/gif/gif_palette.h"

#include <algorithm>
#include <memory>

#include "optimizer/formats/gif/neuquant.h"

namespace pixlane::gif {
namespace {

constexpr std::size_t kMaxExactColours = 256;

// Packs so that numeric order is ascending red, green, blue, alpha.
std::uint32_t pack(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A small open-addressing set of at most 256 colours, each with a slot for
// its palette index.
class ColourSet {
public:
    // A power of two, as the probe mask needs, and tied to the shift in home(). At most a quarter
    // fills up, so insert() always reaches an empty slot.
    static constexpr std::size_t kSlots = 1024;

    // False when the colour is new and the set is already full.
    bool insert(std::uint32_t colour) {
        std::size_t slot = home(colour);
        while (used_[slot]) {
            if (keys_[slot] == colour) return true;
            slot = (slot + 1) & (kSlots - 1);
        }
        // Tested only after the probe, so a colour already present still succeeds in a full set.
        if (count_ == kMaxExactColours) return false;
        used_[slot] = 1;
        keys_[slot] = colour;
        ++count_;
        return true;
    }
    // The colour must have been inserted: the walk passes over empty slots and stops only at a
    // match. The used_ test matters because empty slots hold key 0, which is also transparent
    // black.
    std::uint8_t& index_of(std::uint32_t colour) {
        std::size_t slot = home(colour);
        while (keys_[slot] != colour || !used_[slot]) slot = (slot + 1) & (kSlots - 1);
        return index_[slot];
    }
    std::vector<std::uint32_t> sorted() const {
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (used_[i]) out.push_back(keys_[i]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // Keeps the top 10 bits of the 32-bit product, a slot from 0 to 1023.
    static std::size_t home(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint8_t, kSlots> used_{};
    std::array<std::uint8_t, kSlots> index_{};
    std::size_t count_ = 0;
};

std::optional<IndexedImage> exact_palette(const std::vector<std::uint8_t>& rgba,
                                          std::optional<std::uint32_t> transparent) {
    const std::size_t pixels = rgba.size() / 4;
    auto set = std::make_unique<ColourSet>();
    for (std::size_t i = 0; i < pixels; ++i) {
        if (!set->insert(pack(&rgba[i * 4]))) return std::nullopt;
    }
    IndexedImage out;
    const auto colours = set->sorted();
    // Sorting makes the palette independent of pixel and hash order. Alpha is part of the key but
    // not of the entry, so opaque and transparent black get separate indices with equal RGB.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = colours[i];
        out.palette.push_back({static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                               static_cast<std::uint8_t>(c >> 8)});
        set->index_of(c) = static_cast<std::uint8_t>(i);
    }
    out.indices.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) out.indices[i] = set->index_of(pack(&rgba[i * 4]));
    if (transparent) out.transparent = set->index_of(*transparent);
    return out;
}

IndexedImage quantized(const std::vector<std::uint8_t>& rgba, std::optional<std::uint32_t> transparent) {
    const NeuQuant network(rgba, kNeuQuantSampleFactor);
    IndexedImage out;
    for (const auto& c : network.colours()) out.palette.push_back({c[0], c[1], c[2]});
    const std::size_t pixels = rgba.size() / 4;
    out.indices.resize(pixels);
    // After normalization a pixel is opaque or the one transparent colour,
    // so opaque answers can be remembered per RGB value (photos repeat
    // colours a lot).
    constexpr std::size_t kRgbValues = std::size_t{1} << 24;
    std::vector<std::uint8_t> memo(kRgbValues, 0);
    // One bit per RGB value tells whether memo is filled, since 0 is itself a valid index. Value
    // 130 uses bit 2 of word 2.
    std::vector<std::uint64_t> known(kRgbValues / 64, 0);
    std::optional<std::uint8_t> transparent_index;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        if (p[3] != 255) {
            // All non-opaque pixels share one colour by now, so a single search serves them.
            if (!transparent_index) transparent_index = network.nearest(p[0], p[1], p[2], p[3]);
            out.indices[i] = *transparent_index;
            continue;
        }
        const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        std::uint64_t& word = known[rgb >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (rgb & 63);
        if (!(word & bit)) {
            memo[rgb] = network.nearest(p[0], p[1], p[2], 255);
            word |= bit;
        }
        out.indices[i] = memo[rgb];
    }
    if (transparent) {
        const std::uint32_t t = *transparent;
        // Same arguments as the search for the transparent pixels, hence the same index.
        out.transparent = network.nearest(static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                                          static_cast<std::uint8_t>(t >> 8), 0);
    }
    return out;
}

}  // namespace

// Hidden colours under clear pixels would otherwise each use up a palette entry. (10,20,30,0),
// (1,2,3,0), (5,5,5,7) become (10,20,30,0) twice and (5,5,5,255).
bool normalize_alpha(std::vector<std::uint8_t>& rgba) {
    const std::uint8_t* first_clear = nullptr;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::uint8_t* p = &rgba[i];
        if (p[3] != 0) {
            p[3] = 255;
        } else if (first_clear == nullptr) {
            first_clear = p;
        } else {
            p[0] = first_clear[0];
            p[1] = first_clear[1];
            p[2] = first_clear[2];
        }
    }
    return first_clear != nullptr;
}

IndexedImage index_colours(const std::vector<std::uint8_t>& rgba, bool has_transparent) {
    std::optional<std::uint32_t> transparent;
    if (has_transparent) {
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            if (rgba[i + 3] == 0) {
                // After normalization the first clear pixel stands for all of them.
                transparent = pack(&rgba[i]);
                break;
            }
        }
    }
    if (auto exact = exact_palette(rgba, transparent)) return std::move(*exact);
    return quantized(rgba, transparent);
}

}  // namespace pixlane::gif
