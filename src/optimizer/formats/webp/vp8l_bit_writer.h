// LSB-first bit writer for the VP8L bitstream, building the stream in memory.
// Misuse (a value wider than its field) poisons the writer; the error is
// checked once at finish() instead of after every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pixlane::vp8l {

class BitWriter {
public:
    // Writes the low `count` bits of `value` (count <= 32), first bit first.
    void put_bits(std::uint32_t value, unsigned count) {
        if (count > 32 || (count < 32 && (value >> count) != 0)) {
            fail("value wider than its bit field");
            return;
        }
        accumulator_ |= std::uint64_t{value} << used_;
        used_ += count;
        while (used_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
            accumulator_ >>= 8;
            used_ -= 8;
        }
    }

    void fail(const char* what) {
        if (!error_) error_ = what;
    }

    std::size_t bit_count() const { return bytes_.size() * 8 + used_; }

    // Flushes the last partial byte (zero-padded) and hands over the bytes,
    // or the first error met.
    std::optional<std::vector<std::uint8_t>> finish() {
        if (error_) return std::nullopt;
        if (used_ > 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
        accumulator_ = 0;
        used_ = 0;
        return std::move(bytes_);
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t accumulator_ = 0;
    unsigned used_ = 0;
    std::optional<std::string> error_;
};

}  // namespace pixlane::vp8l
