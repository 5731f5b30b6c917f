// libdeflate wrappers: a compressor per level owned by one optimizer call,
// budgeted compression, and bounded inflation of the image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/result.h"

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
                         std::vector<std::uint8_t>& scratch) const;
    std::size_t bound(std::size_t n) const;

private:
    libdeflate_compressor* compressor_ = nullptr;
};

// Inflates a zlib stream into exactly `expected` bytes; anything else is an error.
Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> zlib_stream, std::size_t expected);

}  // namespace pixlane::png
