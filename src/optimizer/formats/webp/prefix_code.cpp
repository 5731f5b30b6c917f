/*
 * Turns symbol counts into canonical prefix codes of limited length and writes their descriptions.
 * Counts become Huffman depths, depths become lengths, and codes follow from the lengths alone, so
 * the stream carries only lengths. A description is either the short form for one or two symbols
 * or a run-length coded list, which is itself coded with a small prefix code built by the same
 * functions. A decoder needs the description before any symbol written with that code.
 */
#include "optimizer/formats/webp/prefix_code.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace pixlane::vp8l {
namespace {

constexpr unsigned kCodeLengthCodes = 19;
// These lengths are written in 3-bit fields, so 7 is the largest that fits.
constexpr unsigned kMaxCodeLengthCodeLength = 7;
// Order in which the code-length code's own lengths are stored.
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                         7,  8,  9, 10, 11, 12, 13, 14, 15};
// Decoders start "repeat previous length" from this value.
constexpr std::uint8_t kInitialRepeatLength = 8;

// Plain Huffman depths by the two-queue method over symbols sorted by count.
// `used` holds the symbols with non-zero weight, at least two of them.
void huffman_depths(const std::vector<std::uint32_t>& weights, std::vector<std::uint32_t> used,
                    std::vector<std::uint8_t>& depths) {
    // `used` is a copy, so sorting it leaves the caller's list alone for another round. The stable
    // sort makes ties repeatable.
    std::stable_sort(used.begin(), used.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return weights[a] < weights[b]; });
    const std::size_t leaves = used.size();
    // Nodes 0..leaves-1 are the sorted leaves, then internal nodes in
    // creation order (their weights never decrease, so they form a queue).
    std::vector<std::uint64_t> weight(2 * leaves - 1);
    std::vector<std::uint32_t> parent(2 * leaves - 1, 0);
    // Widened to 64 bits, so sums of 32-bit counts cannot overflow.
    for (std::size_t i = 0; i < leaves; ++i) weight[i] = weights[used[i]];
    std::size_t next_leaf = 0, next_internal = leaves, created = leaves;
    // Takes the lighter of the two queue fronts. On a tie the leaf goes first, which keeps the
    // tree shallow.
    auto take = [&]() {
        if (next_leaf < leaves && (next_internal >= created || weight[next_leaf] <= weight[next_internal])) {
            return next_leaf++;
        }
        return next_internal++;
    };
    // Counts 1, 1, 2: the two ones join into a node of weight 2, then the leaf of weight 2 joins
    // that node, giving depths 2, 2, 1.
    while (created < 2 * leaves - 1) {
        const std::size_t a = take();
        const std::size_t b = take();
        weight[created] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint32_t>(created);
        ++created;
    }
    std::vector<std::uint32_t> depth(2 * leaves - 1, 0);
    // A parent is created after its children and has a higher index, so walking down from just
    // below the root finds each parent's depth ready.
    for (std::size_t n = 2 * leaves - 2; n-- > 0;) depth[n] = depth[parent[n]] + 1;
    // The cap stops a very deep leaf from wrapping round in 8 bits and passing the caller's length
    // check.
    for (std::size_t i = 0; i < leaves; ++i)
        depths[used[i]] = static_cast<std::uint8_t>(std::min<std::uint32_t>(depth[i], 255));
}

// Canonical codes from lengths, bit-reversed for LSB-first output.
std::vector<std::uint16_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::array<std::uint32_t, kMaxCodeLength + 2> count{};
    for (const auto len : lengths) ++count[len];
    // Unused symbols have length 0 and must not take up code space.
    count[0] = 0;
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    std::uint32_t code = 0;
    // Finds the first code of each length. Lengths 2, 2, 1 give next[1] = 0 and next[2] = (0 + 1)
    // << 1 = 2, so the symbols get codes 10, 11 and 0.
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        // Symbols of equal length take consecutive codes in symbol order, as a decoder assumes
        // when it rebuilds them.
        std::uint32_t c = next[len]++;
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < len; ++i) {
            reversed = (reversed << 1) | (c & 1);
            c >>= 1;
        }
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

// Separates what the header says from what the data costs: a lone symbol keeps length 1 in
// `lengths` but gets 0 in `bit_lengths`, so write_symbol() emits nothing for it.
PrefixCode code_from_lengths(std::vector<std::uint8_t> lengths) {
    PrefixCode code;
    const auto used = std::count_if(lengths.begin(), lengths.end(), [](std::uint8_t l) { return l != 0; });
    code.bit_lengths = lengths;
    if (used <= 1) std::fill(code.bit_lengths.begin(), code.bit_lengths.end(), std::uint8_t{0});
    code.codes = canonical_codes(code.bit_lengths);
    code.lengths = std::move(lengths);
    return code;
}

struct LengthToken {
    std::uint8_t symbol;  // 0-15 literal length, 16-18 repeat codes
    std::uint8_t extra;
};

// Run-length form of a length sequence with the three repeat codes.
std::vector<LengthToken> tokenize_lengths(const std::vector<std::uint8_t>& lengths) {
    // Twelve zeros and five 5s become {18, 1}, {5, 0}, {16, 1}: a run of 11 + 1 zeros, a literal
    // 5, then 3 + 1 repeats.
    std::vector<LengthToken> tokens;
    std::uint8_t previous = kInitialRepeatLength;
    std::size_t i = 0;
    while (i < lengths.size()) {
        const std::uint8_t value = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) ++run;
        i += run;
        // Zero runs leave `previous` alone, since code 16 repeats the last non-zero length.
        if (value == 0) {
            while (run > 0) {
                if (run < 3) {
                    tokens.push_back({0, 0});
                    --run;
                } else if (run <= 10) {
                    tokens.push_back({17, static_cast<std::uint8_t>(run - 3)});
                    run = 0;
                } else {
                    const std::size_t k = std::min<std::size_t>(run, 138);
                    tokens.push_back({18, static_cast<std::uint8_t>(k - 11)});
                    run -= k;
                }
            }
            continue;
        }
        // A repeat needs its value sent first, unless it is already the previous one; a leading
        // run of 8s can therefore start with code 16.
        if (value != previous) {
            tokens.push_back({value, 0});
            previous = value;
            --run;
        }
        while (run >= 3) {
            const std::size_t k = std::min<std::size_t>(run, 6);
            tokens.push_back({16, static_cast<std::uint8_t>(k - 3)});
            run -= k;
        }
        for (; run > 0; --run) tokens.push_back({value, 0});
    }
    return tokens;
}

bool is_zero_token(const LengthToken& t) { return t.symbol == 0 || t.symbol == 17 || t.symbol == 18; }

void write_normal_code(BitWriter& out, const std::vector<std::uint8_t>& lengths) {
    out.put_bits(0, 1);
    std::vector<LengthToken> tokens = tokenize_lengths(lengths);
    // Kept to tell later whether the trim removed anything. The trim stops at two tokens because
    // the count is stored less 2.
    const std::size_t all_tokens = tokens.size();
    // Trailing zero lengths need not be sent when the token count is.
    while (tokens.size() > 2 && is_zero_token(tokens.back())) tokens.pop_back();

    std::array<std::uint32_t, kCodeLengthCodes> histogram{};
    for (const auto& t : tokens) ++histogram[t.symbol];
    const PrefixCode length_code = code_from_lengths(code_lengths(histogram, kMaxCodeLengthCodeLength));

    // The format stores at least 4 of these lengths, so the 4-bit field holds 0 to 15 for 4 to 19.
    unsigned stored = kCodeLengthCodes;
    while (stored > 4 && length_code.lengths[kCodeLengthOrder[stored - 1]] == 0) --stored;
    out.put_bits(stored - 4, 4);
    for (unsigned i = 0; i < stored; ++i) out.put_bits(length_code.lengths[kCodeLengthOrder[i]], 3);

    if (tokens.size() == all_tokens) {
        out.put_bits(0, 1);
    } else {
        const std::uint32_t count = static_cast<std::uint32_t>(tokens.size()) - 2;
        // Finds the narrowest even field width that holds the count. For 300 tokens, 298 needs 10
        // bits, and the width is sent as (10 - 2) / 2 = 4.
        unsigned bits = 2;
        while (bits < 16 && (count >> bits) != 0) bits += 2;
        out.put_bits(1, 1);
        out.put_bits((bits - 2) / 2, 3);
        out.put_bits(count, bits);
    }
    for (const auto& t : tokens) {
        write_symbol(out, length_code, t.symbol);
        if (t.symbol == 16) out.put_bits(t.extra, 2);
        if (t.symbol == 17) out.put_bits(t.extra, 3);
        if (t.symbol == 18) out.put_bits(t.extra, 7);
    }
}

}  // namespace

std::vector<std::uint8_t> code_lengths(std::span<const std::uint32_t> histogram, unsigned max_length) {
    std::vector<std::uint8_t> lengths(histogram.size(), 0);
    std::vector<std::uint32_t> used;
    for (std::uint32_t s = 0; s < histogram.size(); ++s) {
        if (histogram[s] != 0) used.push_back(s);
    }
    if (used.empty()) return lengths;
    // A tree needs two leaves, so a lone symbol is settled here.
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    // Too-deep trees come from very skewed counts: raise the smallest counts
    // until the tree fits. Each round at least doubles the floor.
    std::vector<std::uint32_t> weights(histogram.begin(), histogram.end());
    std::uint32_t floor = 1;
    for (;;) {
        // Floors apply to the original counts. Counts 1, 1, 2, 4 with a limit of 2 first give
        // depths 3, 3, 2, 1; with floor 2 the weights 2, 2, 2, 4 give depth 2 for all. There must
        // be no more than 2^max_length used symbols, or no tree can fit.
        for (const auto s : used) weights[s] = std::max(histogram[s], floor);
        huffman_depths(weights, used, lengths);
        const auto deepest = *std::max_element(lengths.begin(), lengths.end());
        if (deepest <= max_length) return lengths;
        floor *= 2;
    }
}

PrefixCode build_prefix_code(std::span<const std::uint32_t> histogram) {
    return code_from_lengths(code_lengths(histogram, kMaxCodeLength));
}

void write_prefix_code(BitWriter& out, const PrefixCode& code) {
    std::uint32_t symbols[2] = {0, 0};
    unsigned used = 0;
    for (std::uint32_t s = 0; s < code.lengths.size(); ++s) {
        if (code.lengths[s] == 0) continue;
        if (used < 2) symbols[used] = s;
        ++used;
    }
    // The simple form has at most 8 bits for a symbol, so larger ones, such as copy lengths in the
    // green alphabet, need the normal form.
    const bool simple = used <= 2 && symbols[0] < 256 && symbols[1] < 256;
    if (!simple) {
        write_normal_code(out, code.lengths);
        return;
    }
    // An unused alphabet is sent as the one symbol 0: decoders need a code.
    out.put_bits(1, 1);
    out.put_bits(used == 2 ? 1 : 0, 1);
    // Only the first symbol has a 1-bit form, for 0 and 1; the second always takes 8 bits.
    if (symbols[0] < 2) {
        out.put_bits(0, 1);
        out.put_bits(symbols[0], 1);
    } else {
        out.put_bits(1, 1);
        out.put_bits(symbols[0], 8);
    }
    if (used == 2) out.put_bits(symbols[1], 8);
}

// Computes n * log2(n) of the total minus that of each count: counts 1 and 3 give 8 - 4.75, about
// 3.25 bits. Headers and extra bits are not included.
double entropy_bits(std::span<const std::uint32_t> histogram) {
    double total = 0;
    double sum_x_log_x = 0;
    for (const auto n : histogram) {
        if (n == 0) continue;
        const double x = n;
        total += x;
        sum_x_log_x += x * std::log2(x);
    }
    if (total == 0) return 0;
    return total * std::log2(total) - sum_x_log_x;
}

}  // namespace pixlane::vp8l
