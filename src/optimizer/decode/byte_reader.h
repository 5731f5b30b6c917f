// The byte source every decoder reads from: a file through an 8 KiB buffer,
// or bytes already in memory. Decoders see the same interface either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace pixlane {

class ByteReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit ByteReader(platform::ReadableFile& file);
    explicit ByteReader(std::span<const std::uint8_t> bytes);

    // Up to `count` (at most kBufferSize) bytes from the current position
    // without consuming them; fewer at the end; none when reading fails.
    std::optional<std::span<const std::uint8_t>> peek(std::size_t count);

    // The next unread bytes (one buffer's worth for a file), consumed by the
    // call. Empty at the end of the data or after a read error.
    std::span<const std::uint8_t> next_chunk();

    // Copies up to out.size() bytes; fewer only at the end or on error.
    std::size_t read(std::span<std::uint8_t> out);

    bool failed() const { return failed_; }

private:
    // Appends file bytes to the buffer after the unread ones; false at end or error.
    bool refill();

    platform::ReadableFile* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::span<const std::uint8_t> unread_;
    bool failed_ = false;
};

}  // namespace pixlane
