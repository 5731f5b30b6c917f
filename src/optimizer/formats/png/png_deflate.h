// libdeflate wrappers: a compressor per level owned by one optimizer call,
// budgeted compression, and bounded inflation of the image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/result.h"
#include "util/uninitialized_bytes.h"

struct libdeflate_compressor;

namespace pixlane::png {

class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ok() const { return compressor_ != nullptr; }

    // zlib stream of `data`, or none when it does not fit in `budget` bytes
    // (libdeflate gives up once the output is full, so losers stop early).
    std::optional<std::vector<std::uint8_t>> zlib(std::span<const std::uint8_t> data, std::size_t budget) const;
    // Raw DEFLATE size only, for trial compressions; 0 when over budget.
    std::size_t raw_size(std::span<const std::uint8_t> data, std::size_t budget,
                         UninitializedBytes& scratch) const;
    std::size_t bound(std::size_t n) const;
    std::size_t raw_bound(std::size_t n) const;

private:
    libdeflate_compressor* compressor_ = nullptr;
};

// Whether a call given `room` bytes returns a compressed stream whose size is
// known to be `size`. libdeflate wants up to 9 bytes of spare room past the
// end of what it writes (none for data it stores uncompressed), so only
// `again`, the call itself with that room, can tell in the narrow band just
// above `size`. With this a stream compressed once without a limit decides
// exactly as a call with a budget would have.
bool fits_in(std::size_t size, std::size_t room, const std::function<bool()>& again);

// Inflates a zlib stream into exactly `expected` bytes; anything else is an error.
Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> zlib_stream, std::size_t expected);

}  // namespace pixlane::png
