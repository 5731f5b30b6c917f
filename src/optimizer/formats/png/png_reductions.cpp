#include "optimizer/formats/png/png_reductions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "optimizer/formats/png/palette_order_search.h"
#include "optimizer/formats/png/trial_bands.h"

namespace pixlane::png {
namespace {

template <class T>
using Rgba = std::array<T, 4>;

template <class T>
T sample(const PngRaster& r, std::size_t index) {
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>((r.samples[index * 2] << 8) | r.samples[index * 2 + 1]);
    } else {
        return r.samples[index];
    }
}

// Decoded RGBA of every pixel, as a decoder reports it at the raster's depth
// (gray below 8 bits widened to 8 by replication, the key turned to alpha
// 0). 8-bit RGBA rows and palette indices are read in place; other rasters
// are expanded into a buffer of their own.
template <class T>
class RgbaPixels {
public:
    static RgbaPixels read_in_place(const Rgba8Image& image) {
        RgbaPixels p;
        p.count_ = image.pixel_count();
        p.rgba8_ = image.rgba;
        p.indices_ = image.indices;
        p.palette_ = image.palette;
        return p;
    }

    static RgbaPixels of(const PngRaster& r) {
        if constexpr (sizeof(T) == 1) {
            if (r.color_type == PngColorType::Rgba)
                return read_in_place({r.width, r.height, r.samples.data(), nullptr, nullptr});
            if (r.color_type == PngColorType::Palette)
                return read_in_place({r.width, r.height, nullptr, r.samples.data(), r.palette.data()});
        }
        RgbaPixels p;
        p.count_ = r.pixel_count();
        p.owned_ = expanded(r);
        return p;
    }

    std::size_t size() const { return count_; }

    Rgba<T> operator[](std::size_t i) const {
        if constexpr (sizeof(T) == 1) {
            if (rgba8_) {
                const std::uint8_t* p = rgba8_ + i * 4;
                return {p[0], p[1], p[2], p[3]};
            }
            if (indices_) return palette_[indices_[i]];
        }
        return owned_[i];
    }

private:
    static std::vector<Rgba<T>> expanded(const PngRaster& r) {
        constexpr T kOpaque = static_cast<T>(~T{0});
        std::vector<Rgba<T>> out(r.pixel_count());
        const unsigned scale = r.bit_depth < 8 ? 255u / ((1u << r.bit_depth) - 1) : 1u;
        const unsigned ch = r.channels();
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::size_t s = i * ch;
            switch (r.color_type) {
                case PngColorType::Gray: {
                    const T v = sample<T>(r, s);
                    const T g = static_cast<T>(v * scale);
                    out[i] = {g, g, g, r.key && r.key->at(0) == v ? T{0} : kOpaque};
                    break;
                }
                case PngColorType::GrayAlpha: {
                    const T g = sample<T>(r, s);
                    out[i] = {g, g, g, sample<T>(r, s + 1)};
                    break;
                }
                case PngColorType::Rgb: {
                    const T cr = sample<T>(r, s), cg = sample<T>(r, s + 1), cb = sample<T>(r, s + 2);
                    const bool keyed = r.key && (*r.key)[0] == cr && (*r.key)[1] == cg && (*r.key)[2] == cb;
                    out[i] = {cr, cg, cb, keyed ? T{0} : kOpaque};
                    break;
                }
                case PngColorType::Rgba:
                    out[i] = {sample<T>(r, s), sample<T>(r, s + 1), sample<T>(r, s + 2), sample<T>(r, s + 3)};
                    break;
                case PngColorType::Palette: {
                    const auto& e = r.palette[r.samples[i]];
                    out[i] = {static_cast<T>(e[0]), static_cast<T>(e[1]), static_cast<T>(e[2]), static_cast<T>(e[3])};
                    break;
                }
            }
        }
        return out;
    }

    std::size_t count_ = 0;
    std::vector<Rgba<T>> owned_;
    const std::uint8_t* rgba8_ = nullptr;
    const std::uint8_t* indices_ = nullptr;
    const std::array<std::uint8_t, 4>* palette_ = nullptr;
};

enum class AlphaUse { Opaque, Key, Channel };

template <class T>
struct Analysis {
    bool gray = true;
    AlphaUse alpha = AlphaUse::Opaque;
    Rgba<T> key{};
};

template <class T>
Analysis<T> analysed(const RgbaPixels<T>& px) {
    constexpr T kOpaque = static_cast<T>(~T{0});
    Analysis<T> a;
    bool binary = true, any_transparent = false, one_hidden_colour = true;
    for (std::size_t i = 0; i < px.size(); ++i) {
        const Rgba<T> p = px[i];
        if (p[0] != p[1] || p[1] != p[2]) a.gray = false;
        if (p[3] == 0) {
            if (!any_transparent)
                a.key = p;
            else if (p[0] != a.key[0] || p[1] != a.key[1] || p[2] != a.key[2])
                one_hidden_colour = false;
            any_transparent = true;
        } else if (p[3] != kOpaque) {
            binary = false;
        }
    }
    if (!any_transparent && binary) return a;
    a.alpha = AlphaUse::Channel;
    if (!binary || !one_hidden_colour) return a;
    // A key makes every pixel of its colour transparent: only usable when no
    // opaque pixel shares the hidden colour.
    for (std::size_t i = 0; i < px.size(); ++i) {
        const Rgba<T> p = px[i];
        if (p[3] != 0 && p[0] == a.key[0] && p[1] == a.key[1] && p[2] == a.key[2]) return a;
    }
    a.alpha = AlphaUse::Key;
    return a;
}

unsigned smallest_gray_depth(const RgbaPixels<std::uint8_t>& px) {
    std::array<bool, 256> used{};
    for (std::size_t i = 0; i < px.size(); ++i) used[px[i][0]] = true;
    for (unsigned depth : {1u, 2u, 4u}) {
        const unsigned step = 255u / ((1u << depth) - 1);
        bool fits = true;
        for (unsigned v = 0; v < 256 && fits; ++v)
            if (used[v] && v % step != 0) fits = false;
        if (fits) return depth;
    }
    return 8;
}

template <class T>
void put_sample(std::vector<std::uint8_t>& out, std::size_t index, T v) {
    if constexpr (sizeof(T) == 2) {
        out[index * 2] = static_cast<std::uint8_t>(v >> 8);
        out[index * 2 + 1] = static_cast<std::uint8_t>(v);
    } else {
        out[index] = v;
    }
}

template <class T>
PngRaster direct_form(std::uint32_t width, std::uint32_t height, const RgbaPixels<T>& px, const Analysis<T>& a,
                      bool gray) {
    PngRaster r;
    r.width = width;
    r.height = height;
    const bool alpha_channel = a.alpha == AlphaUse::Channel;
    if (gray)
        r.color_type = alpha_channel ? PngColorType::GrayAlpha : PngColorType::Gray;
    else
        r.color_type = alpha_channel ? PngColorType::Rgba : PngColorType::Rgb;
    r.bit_depth = sizeof(T) == 2 ? 16 : 8;
    if constexpr (sizeof(T) == 1) {
        if (r.color_type == PngColorType::Gray) r.bit_depth = static_cast<std::uint8_t>(smallest_gray_depth(px));
    }
    const unsigned divisor = r.bit_depth < 8 ? 255u / ((1u << r.bit_depth) - 1) : 1u;
    const unsigned ch = r.channels();
    r.samples.resize(px.size() * ch * r.sample_bytes());
    for (std::size_t i = 0; i < px.size(); ++i) {
        const Rgba<T> p = px[i];
        const std::size_t s = i * ch;
        if (gray) {
            put_sample<T>(r.samples, s, static_cast<T>(p[0] / divisor));
        } else {
            put_sample<T>(r.samples, s, p[0]);
            put_sample<T>(r.samples, s + 1, p[1]);
            put_sample<T>(r.samples, s + 2, p[2]);
        }
        if (alpha_channel) put_sample<T>(r.samples, s + ch - 1, p[3]);
    }
    if (a.alpha == AlphaUse::Key) {
        if (gray)
            r.key = {static_cast<std::uint16_t>(a.key[0] / divisor), 0, 0};
        else
            r.key = {a.key[0], a.key[1], a.key[2]};
    }
    return r;
}

using Colour = std::uint32_t;  // RGBA packed, R in the high byte

Colour pack(const Rgba<std::uint8_t>& p) {
    return (Colour{p[0]} << 24) | (Colour{p[1]} << 16) | (Colour{p[2]} << 8) | p[3];
}
std::uint8_t channel(Colour c, unsigned i) { return static_cast<std::uint8_t>(c >> (24 - 8 * i)); }

struct ColourStats {
    std::vector<Colour> colours;             // in order of first appearance
    std::vector<std::uint64_t> counts;       // per colour
    std::vector<std::uint32_t> first_index;  // per colour: lowest source palette index
    std::vector<std::uint8_t> pixel_colour;  // per pixel: index into colours
    std::size_t width = 0;
};

// `palette_indices`: the samples of a palette source, whose own order is
// one of the orderings tried; null for any other source.
std::optional<ColourStats> at_most_256_colours(std::uint32_t width, const std::uint8_t* palette_indices,
                                               const RgbaPixels<std::uint8_t>& px) {
    ColourStats stats;
    stats.width = width;
    std::unordered_map<Colour, std::uint8_t> index;
    stats.pixel_colour.resize(px.size());
    Colour last = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    for (std::size_t i = 0; i < px.size(); ++i) {
        const Colour c = pack(px[i]);
        if (!have_last || c != last) {
            auto it = index.find(c);
            if (it == index.end()) {
                if (stats.colours.size() == 256) return std::nullopt;
                const auto next = static_cast<std::uint8_t>(stats.colours.size());
                it = index.emplace(c, next).first;
                stats.colours.push_back(c);
                stats.counts.push_back(0);
                stats.first_index.push_back(palette_indices ? palette_indices[i] : 0);
            }
            last = c;
            last_index = it->second;
            have_last = true;
        }
        stats.pixel_colour[i] = last_index;
        ++stats.counts[last_index];
    }
    if (palette_indices) {
        // Duplicated entries may be reached first through a later index.
        for (std::size_t i = 0; i < px.size(); ++i) {
            auto& first = stats.first_index[stats.pixel_colour[i]];
            first = std::min<std::uint32_t>(first, palette_indices[i]);
        }
    }
    return stats;
}

PngRaster palette_form(std::uint32_t width, std::uint32_t height, const ColourStats& stats,
                       const std::vector<std::uint8_t>& order) {
    PngRaster r;
    r.width = width;
    r.height = height;
    r.color_type = PngColorType::Palette;
    const std::size_t n = order.size();
    r.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    std::array<std::uint8_t, 256> slot{};
    for (std::size_t i = 0; i < n; ++i) {
        slot[order[i]] = static_cast<std::uint8_t>(i);
        const Colour c = stats.colours[order[i]];
        r.palette.push_back({channel(c, 0), channel(c, 1), channel(c, 2), channel(c, 3)});
    }
    r.samples.resize(stats.pixel_colour.size());
    for (std::size_t i = 0; i < r.samples.size(); ++i) r.samples[i] = slot[stats.pixel_colour[i]];
    return r;
}

// A chain through the colours that follows which colours sit next to each
// other in the image: start at the most common colour, then repeatedly take
// the unplaced colour seen most often beside the last one placed. Neighbours
// in the image end up with neighbouring indices.
std::vector<std::uint8_t> adjacency_chain(const ColourStats& stats, const NeighbourPairs& pairs) {
    const std::size_t n = stats.colours.size();
    std::vector<bool> placed(n, false);
    std::vector<std::uint8_t> order;
    std::size_t current =
        static_cast<std::size_t>(std::max_element(stats.counts.begin(), stats.counts.end()) - stats.counts.begin());
    while (true) {
        placed[current] = true;
        order.push_back(static_cast<std::uint8_t>(current));
        if (order.size() == n) break;
        std::size_t next = n;
        for (std::size_t j = 0; j < n; ++j) {
            if (placed[j]) continue;
            if (next == n || pairs.together(current, j) > pairs.together(current, next) ||
                (pairs.together(current, j) == pairs.together(current, next) && stats.counts[j] > stats.counts[next]))
                next = j;
        }
        current = next;
    }
    return order;
}

// The estimate the search climbs is blind to what the matcher finds: on
// screenshots and some wallpapers its ordering compresses no better than
// the seed it started from. A long search therefore goes on past its first
// stretch (a quarter of its moves or less) only when that stretch made the
// seed's bands (trial_bands.h) kSearchGainPermille smaller in a quick
// trial. Bands that compress to less than kLeastBandOutput (plain pictures,
// where a few rows decide) are not trusted: every row is tried instead
// (in eighths, to hold little memory), which is quick there. Measured at High over the large
// set: 7 of its 20 long searches stopped there (the three screenshots,
// four wallpapers), the searches' time fell from 38 s to about 29 s and
// the output by 0.006 % (no file more than 0.003 % larger); the PNGs of
// bench/png_bench.sh came out the same at High and Very High.
constexpr unsigned kSearchGainPermille = 5;
// Shorter searches (fewer colours, smaller images) cost a few tenths of a
// second at most, and are left to run: a 3640x2400 picture of 67 colours
// came out 1.6 % larger when its search of 36,000 moves was stopped.
constexpr std::size_t kLeastMovesChecked = std::size_t{1} << 17;

// A quick trial of the bands' indices in `order` (rows of 8-bit indices).
std::size_t banded_order_trial(const ColourStats& stats, const std::vector<RowRange>& bands,
                               const std::vector<std::uint8_t>& order) {
    const std::size_t width = stats.width;
    std::array<std::uint8_t, 256> slot{};
    for (std::size_t i = 0; i < order.size(); ++i) slot[order[i]] = static_cast<std::uint8_t>(i);
    return banded_trial_size(bands, width, 1, FilterStrategy::MinEntropy, [&](RowRange band, std::uint8_t* out) {
        const std::uint8_t* colour = stats.pixel_colour.data() + band.first * width;
        for (std::size_t i = 0; i < band.count * width; ++i) out[i] = slot[colour[i]];
    });
}

std::size_t height_of(const ColourStats& stats) { return stats.pixel_colour.size() / stats.width; }

bool search_worth_going_on(const ColourStats& stats, const std::vector<std::uint8_t>& seed,
                           const std::vector<std::uint8_t>& reached) {
    std::vector<RowRange> bands = trial_bands(height_of(stats));
    std::size_t before = banded_order_trial(stats, bands, seed);
    if (before < kLeastBandOutput) {
        bands = bands_covering(height_of(stats));
        before = banded_order_trial(stats, bands, seed);
    }
    return std::uint64_t{banded_order_trial(stats, bands, reached)} * 1000 <
           std::uint64_t{before} * (1000 - kSearchGainPermille);
}

// On a plain picture the check comes after this many moves instead of a
// whole stretch (63,504 moves on a 4K screenshot of 252 colours): the
// search's ordering compressed no better than its seed on any screenshot of
// the large set, and its moves up to the check cost a quarter of a second
// there. A plain picture is one whose bands in order of first appearance
// compress to less than kLeastBandOutput.
constexpr std::size_t kPlainPictureCheckAfter = 4096;

// Moves of the ordering search per pixel, and at most per pair of colours:
// on a 4096x2304 wallpaper at High 0.8 s of its 10 s, for 6 % fewer bytes;
// small images get a short search.
constexpr std::size_t kPixelsPerSearchMove = 32;
constexpr std::size_t kSearchMovesPerColourPair = 8;
// From this many pixels on, only this many palette orderings get a trial.
constexpr std::size_t kPixelsForFewerOrders = std::size_t{1} << 20;
constexpr std::size_t kOrdersTriedOnLargeImages = 3;

// Palette orderings worth a trial. Entries with alpha below 255 always come
// first so that tRNS stays as short as possible.
std::vector<std::vector<std::uint8_t>> palette_orders(bool palette_source, const ColourStats& stats) {
    const std::size_t n = stats.colours.size();
    std::vector<std::uint8_t> base(n);
    std::iota(base.begin(), base.end(), std::uint8_t{0});
    auto translucent = [&](std::uint8_t i) { return channel(stats.colours[i], 3) != 255; };
    auto luma = [&](std::uint8_t i) {
        const Colour c = stats.colours[i];
        return 299u * channel(c, 0) + 587u * channel(c, 1) + 114u * channel(c, 2);
    };
    std::vector<std::vector<std::uint8_t>> orders;

    // Order of first appearance: neighbours in the image get neighbouring
    // indices, which the row filters and the matcher both like.
    std::vector<std::uint8_t> appearance = base;
    std::stable_partition(appearance.begin(), appearance.end(), translucent);
    orders.push_back(appearance);

    std::vector<std::uint8_t> by_luma = base;
    std::stable_sort(by_luma.begin(), by_luma.end(), [&](std::uint8_t a, std::uint8_t b) {
        if (translucent(a) != translucent(b)) return translucent(a);
        const auto alpha_a = channel(stats.colours[a], 3), alpha_b = channel(stats.colours[b], 3);
        if (alpha_a != alpha_b) return alpha_a < alpha_b;
        return luma(a) < luma(b) || (luma(a) == luma(b) && stats.colours[a] < stats.colours[b]);
    });
    orders.push_back(by_luma);

    std::vector<std::uint8_t> by_count = base;
    std::stable_sort(by_count.begin(), by_count.end(), [&](std::uint8_t a, std::uint8_t b) {
        if (translucent(a) != translucent(b)) return translucent(a);
        return stats.counts[a] > stats.counts[b];
    });
    orders.push_back(by_count);

    // Luma first, then the more opaque entry, with no translucent-first
    // rule: keeps similar shades together when most entries are translucent
    // (measured on a gray+alpha wallpaper: a quarter smaller than alpha first).
    std::vector<std::uint8_t> luma_major = base;
    std::stable_sort(luma_major.begin(), luma_major.end(), [&](std::uint8_t a, std::uint8_t b) {
        if (luma(a) != luma(b)) return luma(a) < luma(b);
        const auto alpha_a = channel(stats.colours[a], 3), alpha_b = channel(stats.colours[b], 3);
        if (alpha_a != alpha_b) return alpha_a > alpha_b;
        return stats.colours[a] < stats.colours[b];
    });
    orders.push_back(luma_major);

    const NeighbourPairs pairs = neighbour_pairs(stats.pixel_colour, stats.width, n);
    orders.push_back(adjacency_chain(stats, pairs));

    if (palette_source) {
        // The author's own order, minus unused and duplicate entries.
        std::vector<std::uint8_t> original = base;
        std::stable_sort(original.begin(), original.end(),
                         [&](std::uint8_t a, std::uint8_t b) { return stats.first_index[a] < stats.first_index[b]; });
        std::stable_partition(original.begin(), original.end(), translucent);
        orders.push_back(original);
    }
    // Searched from the best of these (and a greedy path) by the estimated
    // size of the differenced indices: on quantized wallpapers (dithered
    // gradients) 2-6 % smaller than the best of them.
    std::vector<std::vector<std::uint8_t>> seeds = orders;
    seeds.push_back(greedy_edge_path(pairs));
    const std::size_t moves =
        std::min(stats.pixel_colour.size() / kPixelsPerSearchMove, n * n * kSearchMovesPerColourPair);
    SearchWorthCheck worth_going_on;
    std::size_t check_after = 0;
    // 8-bit indices (more than 16 colours) are the image's rows as they are.
    if (n > 16 && moves >= kLeastMovesChecked) {
        worth_going_on = [&](const std::vector<std::uint8_t>& seed, const std::vector<std::uint8_t>& reached) {
            return search_worth_going_on(stats, seed, reached);
        };
        if (banded_order_trial(stats, trial_bands(height_of(stats)), base) < kLeastBandOutput)
            check_after = kPlainPictureCheckAfter;
    }
    orders.push_back(searched_order(pairs, seeds, moves, worth_going_on, check_after));

    // Identical orders would only repeat a trial.
    std::vector<std::vector<std::uint8_t>> distinct;
    for (auto& o : orders)
        if (std::find(distinct.begin(), distinct.end(), o) == distinct.end()) distinct.push_back(std::move(o));
    if (stats.pixel_colour.size() < kPixelsForFewerOrders || distinct.size() <= kOrdersTriedOnLargeImages)
        return distinct;
    // On a large image each trial costs a compression of megabytes: only the
    // orderings the estimate likes best are tried, in their own order.
    const std::vector<std::uint64_t> scores = estimated_scores(pairs, distinct);
    std::vector<std::size_t> rank(distinct.size());
    std::iota(rank.begin(), rank.end(), std::size_t{0});
    std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    rank.resize(kOrdersTriedOnLargeImages);
    std::sort(rank.begin(), rank.end());
    std::vector<std::vector<std::uint8_t>> best;
    for (std::size_t i : rank) best.push_back(std::move(distinct[i]));
    return best;
}

bool is_gray_type(PngColorType t) { return t == PngColorType::Gray || t == PngColorType::GrayAlpha; }

// What the forms of one depth need: the pixels (only until the direct form
// is built), their analysis, and the colours for the palette forms.
template <class T>
struct FormsAtDepth {
    RgbaPixels<T> px;
    Analysis<T> analysis;
    bool gray = false;
    std::optional<ColourStats> stats;
    std::vector<std::vector<std::uint8_t>> orders;
};

}  // namespace

struct ReducedForms::State {
    // The source: owned when given as a raster (its samples may move into
    // the direct form), otherwise an empty raster describing the image.
    PngRaster source;
    std::optional<FormsAtDepth<std::uint8_t>> eight;
    std::optional<FormsAtDepth<std::uint16_t>> sixteen;

    template <class T>
    void analyse(FormsAtDepth<T>& forms, const ReductionRules& rules, const std::uint8_t* palette_indices) {
        forms.analysis = analysed(forms.px);
        forms.gray = forms.analysis.gray && (!rules.keep_gray_and_colour_apart || is_gray_type(source.color_type));
        if constexpr (sizeof(T) == 1) {
            const bool allow_palette = !rules.keep_gray_and_colour_apart || !is_gray_type(source.color_type);
            if (allow_palette) {
                forms.stats = at_most_256_colours(source.width, palette_indices, forms.px);
                if (forms.stats) forms.orders = palette_orders(palette_indices != nullptr, *forms.stats);
            }
        }
    }

    // Form 0 is the source as it is: an owned 8-bit RGBA raster whose alpha
    // stays a channel in colour.
    bool direct_is_source() const {
        return eight && source.color_type == PngColorType::Rgba && source.bit_depth == 8 && !source.samples.empty() &&
               eight->analysis.alpha == AlphaUse::Channel && !eight->gray;
    }

    PngRaster build(std::size_t i) const {
        if (i > 0) return palette_form(source.width, source.height, *eight->stats, eight->orders[i - 1]);
        if (sixteen) return direct_form(source.width, source.height, sixteen->px, sixteen->analysis, sixteen->gray);
        if (eight) return direct_form(source.width, source.height, eight->px, eight->analysis, eight->gray);
        return source;
    }
};

ReducedForms::ReducedForms(PngRaster raster, const ReductionRules& rules) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.source = std::move(raster);
    // The analysis holds every pixel as RGBA; beyond the limit the image is
    // only re-filtered and recompressed.
    const PngRaster& r = s.source;
    const std::uint64_t rgba_bytes = std::uint64_t{r.pixel_count()} * 4 * (r.bit_depth == 16 ? 2 : 1);
    if (rgba_bytes > kMaxBufferBytes) return;
    if (r.bit_depth == 16) {
        s.sixteen.emplace();
        s.sixteen->px = RgbaPixels<std::uint16_t>::of(r);
        s.analyse(*s.sixteen, rules, nullptr);
    } else {
        s.eight.emplace();
        s.eight->px = RgbaPixels<std::uint8_t>::of(r);
        s.analyse(*s.eight, rules, r.color_type == PngColorType::Palette ? r.samples.data() : nullptr);
    }
}

ReducedForms::ReducedForms(const Rgba8Image& image, const ReductionRules& rules) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.source.width = image.width;
    s.source.height = image.height;
    s.source.color_type = image.gray ? PngColorType::GrayAlpha : PngColorType::Rgba;
    s.source.bit_depth = 8;
    if (std::uint64_t{image.pixel_count()} * 4 > kMaxBufferBytes) {
        // As for a raster of this size: the image as it is.
        const unsigned channels = s.source.channels();
        s.source.samples.resize(image.pixel_count() * channels);
        const RgbaPixels<std::uint8_t> px = RgbaPixels<std::uint8_t>::read_in_place(image);
        for (std::size_t i = 0; i < px.size(); ++i) {
            const Rgba<std::uint8_t> p = px[i];
            auto at = s.source.samples.begin() + static_cast<std::ptrdiff_t>(i * channels);
            if (image.gray) {
                at[0] = p[0];
                at[1] = p[3];
            } else {
                std::copy(p.begin(), p.end(), at);
            }
        }
        return;
    }
    s.eight.emplace();
    s.eight->px = RgbaPixels<std::uint8_t>::read_in_place(image);
    s.analyse(*s.eight, rules, nullptr);
}

ReducedForms::~ReducedForms() = default;

std::size_t ReducedForms::pixel_count() const { return state_->source.pixel_count(); }

std::size_t ReducedForms::count() const { return 1 + (state_->eight ? state_->eight->orders.size() : 0); }

void ReducedForms::visit(std::size_t i, const std::function<void(const PngRaster&)>& use) const {
    const State& s = *state_;
    if (i == 0 && (s.direct_is_source() || (!s.eight && !s.sixteen))) {
        use(s.source);
        return;
    }
    use(s.build(i));
}

PngRaster ReducedForms::take(std::size_t i) {
    State& s = *state_;
    PngRaster form = i == 0 && (s.direct_is_source() || (!s.eight && !s.sixteen)) ? std::move(s.source) : s.build(i);
    state_.reset();  // the pixels and colour tables are not needed any more
    return form;
}

std::optional<PngRaster> reduced_to_8_bit(const PngRaster& raster) {
    if (raster.bit_depth != 16) return std::nullopt;
    for (std::size_t i = 0; i + 1 < raster.samples.size(); i += 2)
        if (raster.samples[i] != raster.samples[i + 1]) return std::nullopt;
    if (raster.key)
        for (std::uint16_t v : *raster.key)
            if ((v >> 8) != (v & 0xFF)) return std::nullopt;
    PngRaster r = raster;
    r.bit_depth = 8;
    r.samples.resize(raster.samples.size() / 2);
    for (std::size_t i = 0; i < r.samples.size(); ++i) r.samples[i] = raster.samples[i * 2];
    if (r.key)
        for (std::uint16_t& v : *r.key) v = static_cast<std::uint16_t>(v & 0xFF);
    return r;
}

}  // namespace pixlane::png
