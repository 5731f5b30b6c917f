/*
 * Turns GIF code bytes into strings of colour indices, one string per next() call. The caller
 * hands over a piece with give() and calls next() until it asks for more; the bits of an
 * unfinished code carry over to the next piece. The table grows out of the codes themselves, so
 * they must be read in stream order.
 */
#include "optimizer/decode/gif_lzw_decoder.h"

namespace pixlane::decode_detail {
namespace {
constexpr unsigned kMaxCodeBits = 12;
}  // namespace

GifLzwDecoder::GifLzwDecoder(unsigned min_code_size)
    : min_code_size_(min_code_size), clear_code_(1u << min_code_size), end_code_(clear_code_ + 1) {
    // Roots are written once: new entries start above the end code, so no reset has to restore
    // them.
    for (std::uint32_t root = 0; root < clear_code_; ++root) {
        suffix_[root] = static_cast<std::uint16_t>(root);
        length_[root] = 1;
    }
    reset_table();
}

// Old entries stay in the arrays but are out of reach, as next() refuses codes above next_code_.
// With min_code_size 2, the next entry is 6 and codes start at 3 bits.
void GifLzwDecoder::reset_table() {
    code_bits_ = min_code_size_ + 1;
    next_code_ = end_code_ + 1;
    previous_ = kNoPrevious;
}

// Follows the prefixes from the last index back to the root, so string_ is filled from its end.
std::uint32_t GifLzwDecoder::expand(std::uint32_t code) {
    const std::uint32_t length = length_[code];
    std::uint32_t at = length;
    while (at > 1) {
        string_[--at] = suffix_[code];
        code = prefix_[code];
    }
    string_[0] = static_cast<std::uint16_t>(code);
    return length;
}

GifLzwDecoder::Step GifLzwDecoder::next() {
    for (;;) {
        while (bits_in_buffer_ < code_bits_) {
            if (input_.empty()) return Step::NeedBytes;
            bit_buffer_ |= std::uint32_t(input_.front()) << bits_in_buffer_;
            bits_in_buffer_ += 8;
            input_ = input_.subspan(1);
        }
        const std::uint32_t code = bit_buffer_ & ((1u << code_bits_) - 1);
        bit_buffer_ >>= code_bits_;
        bits_in_buffer_ -= code_bits_;

        if (code == clear_code_) {
            reset_table();
            continue;
        }
        if (code == end_code_) return Step::End;

        if (previous_ == kNoPrevious) {
            // After a clear only a root can come: there is nothing to build on.
            if (code >= clear_code_) return Step::Corrupt;
            string_length_ = expand(code);
        } else if (code < next_code_) {
            string_length_ = expand(code);
            if (next_code_ < kTableSize) {
                prefix_[next_code_] = static_cast<std::uint16_t>(previous_);
                suffix_[next_code_] = string_[0];
                length_[next_code_] = static_cast<std::uint16_t>(length_[previous_] + 1);
                ++next_code_;
            }
        } else if (code == next_code_ && next_code_ < kTableSize) {
            // The code being defined: the previous string plus its own first index.
            const std::uint32_t length = expand(previous_);
            // With min_code_size 2, codes 1 and 6 after a clear give 1, then 1 1.
            string_[length] = string_[0];
            string_length_ = length + 1;
            prefix_[next_code_] = static_cast<std::uint16_t>(previous_);
            suffix_[next_code_] = string_[0];
            length_[next_code_] = static_cast<std::uint16_t>(string_length_);
            ++next_code_;
        } else {
            return Step::Corrupt;
        }
        previous_ = code;
        // Once entry 7 is filled, next_code_ is 8 and the following code takes 4 bits.
        if (next_code_ == (1u << code_bits_) && code_bits_ < kMaxCodeBits) ++code_bits_;
        return Step::String;
    }
}

}  // namespace pixlane::decode_detail
