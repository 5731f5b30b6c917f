// GIF's variable-length LZW, decoded one code at a time from code bytes
// handed over in pieces (the contents of the image's sub-blocks).
//
// Codes start at min_code_size + 1 bits and widen up to 12. Once the table
// holds 4096 entries, codes stay 12 bits wide and add nothing until a clear
// code comes: the format allows a full table without a clear, and other
// decoders read such files.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pixlane::decode_detail {

class GifLzwDecoder {
public:
    // Code sizes the decoder accepts; anything else is a damaged stream.
    static constexpr unsigned kMinCodeSizeLow = 1;
    static constexpr unsigned kMinCodeSizeHigh = 11;
    static constexpr std::uint32_t kTableSize = 4096;

    enum class Step {
        String,     // string() holds the indices of the code just read
        NeedBytes,  // the given bytes are used up (a partial code is kept)
        End,        // the end code
        Corrupt,    // a code that is not in the table
    };

    // min_code_size must lie in [kMinCodeSizeLow, kMinCodeSizeHigh].
    explicit GifLzwDecoder(unsigned min_code_size);

    // The next code bytes; the previous ones must have been used up.
    void give(std::span<const std::uint8_t> bytes) { input_ = bytes; }

    Step next();

    // The indices of the last String step (at most kTableSize of them).
    std::span<const std::uint16_t> string() const { return {string_.data(), string_length_}; }

private:
    void reset_table();
    // Writes the indices of `code` to the start of string_; returns their number.
    std::uint32_t expand(std::uint32_t code);

    std::span<const std::uint8_t> input_;
    std::uint32_t bit_buffer_ = 0;
    unsigned bits_in_buffer_ = 0;

    const unsigned min_code_size_;
    const std::uint32_t clear_code_;
    const std::uint32_t end_code_;
    unsigned code_bits_ = 0;
    std::uint32_t next_code_ = 0;
    static constexpr std::uint32_t kNoPrevious = 0xFFFFFFFF;
    std::uint32_t previous_ = kNoPrevious;

    // Entry c is the string of prefix_[c] followed by suffix_[c], length_[c] long.
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint16_t, kTableSize> suffix_{};
    std::array<std::uint16_t, kTableSize> length_{};
    std::array<std::uint16_t, kTableSize> string_{};
    std::uint32_t string_length_ = 0;
};

}  // namespace pixlane::decode_detail
