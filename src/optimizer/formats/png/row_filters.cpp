#include "optimizer/formats/png/row_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "optimizer/formats/png/png_deflate.h"

namespace pixlane::png {
namespace {

// Brute-force filtering compresses the candidate row behind this many of the
// rows already chosen, at a fast level: enough context for the matcher to see
// the row's real cost, cheap enough to run five times per row.
constexpr std::size_t kBruteContextRows = 4;
// Wide rows carry enough context on their own; beyond this many bytes of
// context the trial costs time without changing the choice much.
constexpr std::size_t kBruteContextBytes = 16 * 1024;
constexpr int kBruteLevel = 1;

// Returns whichever neighbour (left a, above b, above-left c) lies closest to a + b - c. With
// a=10, b=20, c=12 the distances are 8, 2 and 6, so b is returned. Filtering and unfiltering share
// this function because both must predict the same byte.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // p - a = b - c, p - b = a - c, p - c = a + b - 2c
    const int pa = std::abs(int{b} - c), pb = std::abs(int{a} - c), pc = std::abs(int{a} + b - 2 * c);
    const std::uint8_t bc = pb <= pc ? b : c;
    // Ties go to a, then b, then c; PNG fixes this order, so changing a comparison would make the
    // output decode to wrong pixels.
    return pa <= pb && pa <= pc ? a : bc;
}

// out[0] is the filter byte, out[1..n] the filtered row. `prev` is null for
// the first row (decoders treat it as zeros). The first `bpp` bytes have no
// left neighbour and are done apart, so the loops over the rest carry no
// per-byte tests.
void filter_row(std::uint8_t filter, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, unsigned bpp,
                std::uint8_t* out) {
    out[0] = filter;
    std::uint8_t* o = out + 1;
    // A row can be shorter than one filter distance, so the head is capped at n.
    const std::size_t head = std::min<std::size_t>(bpp, n);
    switch (filter) {
        case 0: std::memcpy(o, cur, n); break;
        case 1:
            std::memcpy(o, cur, head);
            // Differences wrap modulo 256, and unfiltering wraps back: 5 after 250 is stored as
            // 11, and 11 + 250 gives 5 again.
            for (std::size_t i = head; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
            break;
        case 2:
            if (!prev) {
                std::memcpy(o, cur, n);
                break;
            }
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
            break;
        case 3:
            if (!prev) {
                std::memcpy(o, cur, head);
                // The missing row above counts as zero, so the average is half the left byte,
                // rounded down.
                for (std::size_t i = head; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - bpp] >> 1));
                break;
            }
            for (std::size_t i = 0; i < head; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
            for (std::size_t i = head; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(cur[i] - ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
            break;
        default:
            // Without a row above Paeth picks the left byte (Sub); on the
            // first bytes of a row it picks the byte above (Up).
            if (!prev) {
                std::memcpy(o, cur, head);
                for (std::size_t i = head; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
                break;
            }
            for (std::size_t i = 0; i < head; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
            for (std::size_t i = head; i < n; ++i)
                o[i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
            break;
    }
}

// Scores of a filtered row (filter byte included); lower is better.
struct RowScorer {
    // Four byte histograms filled in turn: a run of equal bytes (plain
    // pictures) does not wait on its own increments.
    std::array<std::array<std::uint32_t, 256>, 4> byte_counts{};
    std::vector<std::uint32_t> pair_counts = std::vector<std::uint32_t>(65536, 0);
    // One bit for each of the 65536 possible byte pairs, in 1024 words of 64 bits.
    std::vector<std::uint64_t> pair_seen = std::vector<std::uint64_t>(1024, 0);

    static double weight(std::uint32_t c) {
        // Small counts (nearly all of them) from a table of the same values,
        // in static storage: made on the heap in the middle of a run, it
        // raised a 5K wallpaper's peak memory by 13 MB.
        static const std::array<double, 4096> table = [] {
            std::array<double, 4096> t{};
            for (std::uint32_t i = 1; i < t.size(); ++i) t[i] = i * std::log2(static_cast<double>(i));
            return t;
        }();
        return c < table.size() ? table[c] : c * std::log2(static_cast<double>(c));
    }

    double entropy(const std::uint8_t* row, std::size_t n) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t j = 0; j < 4; ++j) ++byte_counts[j][row[i + j]];
        for (; i < n; ++i) ++byte_counts[0][row[i]];
        double sum = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t c = byte_counts[0][b] + byte_counts[1][b] + byte_counts[2][b] + byte_counts[3][b];
            if (c) sum += weight(c);
            for (auto& part : byte_counts) part[b] = 0;
        }
        return -sum;
    }

    double distinct_pairs(const std::uint8_t* row, std::size_t n) {
        std::size_t distinct = 0;
        for (std::size_t i = 1; i < n; ++i) {
            // Bytes 1 and 2 form pair 258, which is bit 2 of word 4.
            const unsigned pair = unsigned{row[i - 1]} << 8 | row[i];
            const std::uint64_t bit = std::uint64_t{1} << (pair & 63);
            if (!(pair_seen[pair >> 6] & bit)) {
                pair_seen[pair >> 6] |= bit;
                ++distinct;
            }
        }
        // Clears only the words this row touched, which is cheaper than wiping the whole table for
        // short rows.
        for (std::size_t i = 1; i < n; ++i) pair_seen[(unsigned{row[i - 1]} << 8 | row[i]) >> 6] = 0;
        return static_cast<double>(distinct);
    }

    double pair_entropy(const std::uint8_t* row, std::size_t n) {
        if (n < 2) return 0;
        // A run of one pair is counted at once, not one increment waiting
        // on the next.
        unsigned run_pair = unsigned{row[0]} << 8 | row[1];
        std::uint32_t run = 1;
        for (std::size_t i = 2; i < n; ++i) {
            const unsigned pair = unsigned{row[i - 1]} << 8 | row[i];
            if (pair == run_pair) {
                ++run;
                continue;
            }
            pair_counts[run_pair] += run;
            run_pair = pair;
            run = 1;
        }
        pair_counts[run_pair] += run;
        double sum = 0;
        for (std::size_t i = 1; i < n; ++i) {
            std::uint32_t& c = pair_counts[unsigned{row[i - 1]} << 8 | row[i]];
            if (c) sum += weight(c);
            c = 0;
        }
        return -sum;
    }
};

}  // namespace

// Restores the row in place. `prev` must already be unfiltered, so rows have to be processed from
// top to bottom; null stands for a row of zeros.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
    switch (filter) {
        case 0: return true;
        case 1:
            // Must run left to right, because row[i - bpp] has to hold its restored value by the
            // time it is read.
            for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            if (prev)
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned a = i >= bpp ? row[i - bpp] : 0;
                const unsigned b = prev ? prev[i] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + ((a + b) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
                const std::uint8_t b = prev ? prev[i] : 0;
                const std::uint8_t c = prev && i >= bpp ? prev[i - bpp] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(a, b, c));
            }
            return true;
        // An unknown filter type is reported to the caller with the row left untouched.
        default: return false;
    }
}

UninitializedBytes filtered_image(const RowImage& image, FilterStrategy strategy) {
    UninitializedBytes out;
    filtered_image(image, strategy, out);
    return out;
}

void filtered_image(const RowImage& image, FilterStrategy strategy, UninitializedBytes& out) {
    const std::size_t n = image.row_bytes;
    const std::size_t stride = n + 1;
    out.resize(stride * image.height);
    auto row_at = [&](std::size_t y) { return image.rows.data() + y * n; };

    if (strategy == FilterStrategy::None || strategy == FilterStrategy::Sub) {
        const std::uint8_t f = strategy == FilterStrategy::None ? 0 : 1;
        for (std::size_t y = 0; y < image.height; ++y)
            filter_row(f, row_at(y), y ? row_at(y - 1) : nullptr, n, image.bpp, out.data() + y * stride);
        return;
    }

    std::vector<std::uint8_t> trial(stride * kFilterCount);
    RowScorer scorer;
    std::optional<Deflater> brute;
    UninitializedBytes scratch;
    if (strategy == FilterStrategy::BruteForce) brute.emplace(kBruteLevel);

    // Where three rows in a row are equal, the last one's trials are the
    // row before's, and so are their scores: it takes the same choice
    // without scoring them (brute force also needs the rows chosen before
    // it to be the row before's, shifted by one, as they compress with it).
    // Runs of equal rows are over half of a web page screenshot's rows.
    unsigned last_best = 0;
    bool above_repeats = false;  // row y - 1 equals row y - 2
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* prev = y ? row_at(y - 1) : nullptr;
        const bool repeats = prev && std::memcmp(row_at(y), prev, n) == 0;
        const bool same_trials = repeats && above_repeats;
        above_repeats = repeats;
        if (!same_trials)
            for (unsigned f = 0; f < kFilterCount; ++f)
                filter_row(static_cast<std::uint8_t>(f), row_at(y), prev, n, image.bpp, trial.data() + f * stride);

        unsigned best = last_best;
        double best_score = std::numeric_limits<double>::infinity();
        if (strategy == FilterStrategy::BruteForce && brute->ok()) {
            const std::size_t context =
                std::min({y, kBruteContextRows, std::max<std::size_t>(1, kBruteContextBytes / stride)});
            // The rows chosen before, then the trial in row y's own place.
            const std::span<std::uint8_t> window(out.data() + (y - context) * stride, (context + 1) * stride);
            const bool same_context =
                y > context && std::memcmp(window.data(), window.data() - stride, context * stride) == 0;
            if (!same_trials || !same_context) {
                best = 0;
                std::size_t budget = brute->bound(window.size()) + 64;
                for (unsigned f = 0; f < kFilterCount; ++f) {
                    const std::uint8_t* row = trial.data() + f * stride;
                    // A filter that gives an earlier one's bytes (Up and Paeth
                    // on a row equal to the one above) cannot do better.
                    bool repeat = false;
                    for (unsigned g = 0; g < f && !repeat; ++g)
                        repeat = std::memcmp(row, trial.data() + g * stride, stride) == 0;
                    if (repeat) continue;
                    std::memcpy(window.data() + context * stride, row, stride);
                    const std::size_t size = brute->raw_size(window, budget, scratch);
                    if (size != 0 && static_cast<double>(size) < best_score) {
                        best_score = static_cast<double>(size);
                        best = f;
                        budget = size;
                    }
                }
            }
        } else if (!same_trials) {
            best = 0;
            for (unsigned f = 0; f < kFilterCount; ++f) {
                const std::uint8_t* row = trial.data() + f * stride;
                double score = 0;
                switch (strategy) {
                    case FilterStrategy::MinEntropy: score = scorer.entropy(row, stride); break;
                    case FilterStrategy::FewestBigrams: score = scorer.distinct_pairs(row, stride); break;
                    default: score = scorer.pair_entropy(row, stride); break;
                }
                if (score < best_score) {
                    best_score = score;
                    best = f;
                }
            }
        }
        last_best = best;
        std::memcpy(out.data() + y * stride, trial.data() + best * stride, stride);
    }
}

}  // namespace pixlane::png
