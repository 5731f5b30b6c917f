// Canonical prefix (Huffman) codes of the VP8L format: length-limited code
// construction from a histogram, and the code's description in the stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/formats/webp/vp8l_bit_writer.h"

namespace pixlane::vp8l {

constexpr unsigned kMaxCodeLength = 15;

struct PrefixCode {
    // Lengths as described in the stream; a code with one used symbol gives
    // it length 1, which decoders read as a zero-bit code.
    std::vector<std::uint8_t> lengths;
    // Bits each symbol really takes in the data (0 for a lone symbol).
    std::vector<std::uint8_t> bit_lengths;
    // Canonical codes, bit-reversed for the LSB-first writer.
    std::vector<std::uint16_t> codes;
};

// Optimal code lengths for `histogram`, none longer than `max_length`.
// Unused symbols get 0; one used symbol gets 1; none used gives all zeros.
std::vector<std::uint8_t> code_lengths(std::span<const std::uint32_t> histogram, unsigned max_length);

PrefixCode build_prefix_code(std::span<const std::uint32_t> histogram);

// Writes the code's description (simple or normal form).
void write_prefix_code(BitWriter& out, const PrefixCode& code);

inline void write_symbol(BitWriter& out, const PrefixCode& code, std::uint32_t symbol) {
    out.put_bits(code.codes[symbol], code.bit_lengths[symbol]);
}

// Size estimate of coding the histogram with an ideal entropy coder, in bits.
double entropy_bits(std::span<const std::uint32_t> histogram);

}  // namespace pixlane::vp8l
