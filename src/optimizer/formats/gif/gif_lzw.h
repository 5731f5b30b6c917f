// GIF's variable-length LZW: codes grow from min_code_size + 1 to 12 bits,
// a clear code starts the stream and follows every full table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pixlane::gif {

// The packed code stream (LSB first), without the sub-block framing.
// Every index must be below 2^min_code_size (2 <= min_code_size <= 8).
std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> indices, unsigned min_code_size);

}  // namespace pixlane::gif
