/*
 * Serves bytes from a file or from memory through one view of the unread bytes. Peeking consumes
 * nothing, while the chunk and copy calls shrink the view, and all three refill it only when it
 * runs short. A memory source has no file, so its refill reports the end at once.
 */
#include "optimizer/decode/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace pixlane {

ByteReader::ByteReader(platform::ReadableFile& file) : file_(&file), buffer_(kBufferSize) {}

ByteReader::ByteReader(std::span<const std::uint8_t> bytes) : unread_(bytes) {}

bool ByteReader::refill() {
    if (file_ == nullptr || failed_) return false;
    // Keep the unread bytes at the front, then fill the rest of the buffer.
    const std::size_t kept = unread_.size();
    // memmove, because the unread bytes may overlap their new place at the front.
    if (kept > 0 && unread_.data() != buffer_.data()) std::memmove(buffer_.data(), unread_.data(), kept);
    const std::span<std::uint8_t> space(buffer_.data() + kept, buffer_.size() - kept);
    if (space.empty()) return false;
    const auto got = file_->read(space);
    if (!got) {
        failed_ = true;
        return false;
    }
    unread_ = std::span<const std::uint8_t>(buffer_.data(), kept + *got);
    return *got > 0;
}

std::optional<std::span<const std::uint8_t>> ByteReader::peek(std::size_t count) {
    count = std::min(count, kBufferSize);
    while (unread_.size() < count && refill()) {}
    // After a read error even bytes already buffered are withheld.
    if (failed_) return std::nullopt;
    return unread_.first(std::min(count, unread_.size()));
}

std::span<const std::uint8_t> ByteReader::next_chunk() {
    if (unread_.empty() && !refill()) return {};
    // The view points into the buffer, so a chunk from a file holds only until the next refill.
    const auto chunk = unread_;
    unread_ = {};
    return chunk;
}

std::size_t ByteReader::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (unread_.empty() && !refill()) break;
        const std::size_t n = std::min(out.size() - done, unread_.size());
        std::memcpy(out.data() + done, unread_.data(), n);
        unread_ = unread_.subspan(n);
        done += n;
    }
    return done;
}

}  // namespace pixlane
