#include "optimizer/formats/gif/gif_lzw.h"

#include <array>
#include <memory>

namespace pixlane::gif {
namespace {

constexpr unsigned kMaxCodeBits = 12;
constexpr std::uint32_t kTableLimit = 1u << kMaxCodeBits;  // 4096 codes

class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t code, unsigned bits) {
        accumulator_ |= code << used_;
        used_ += bits;
        while (used_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(accumulator_));
            accumulator_ >>= 8;
            used_ -= 8;
        }
    }
    void flush() {
        if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(accumulator_));
        accumulator_ = 0;
        used_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint32_t accumulator_ = 0;
    unsigned used_ = 0;
};

// (prefix code, next index) -> code. Entries carry the generation they were
// made in, so a clear is one increment instead of wiping the table.
class StringTable {
public:
    static constexpr std::size_t kSlots = 8192;  // twice the codes: short probes

    void clear() { ++generation_; }

    // The code of prefix + index, or -1 (and the slot to insert into).
    int find(std::uint32_t key, std::size_t& slot) const {
        slot = (key * 0x9E3779B1u) >> 19;
        while (generation_of_[slot] == generation_) {
            if (key_[slot] == key) return code_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        return -1;
    }
    void insert(std::size_t slot, std::uint32_t key, std::uint16_t code) {
        generation_of_[slot] = generation_;
        key_[slot] = key;
        code_[slot] = code;
    }

private:
    std::array<std::uint32_t, kSlots> key_{};
    std::array<std::uint16_t, kSlots> code_{};
    std::array<std::uint32_t, kSlots> generation_of_{};
    std::uint32_t generation_ = 1;
};

}  // namespace

std::vector<std::uint8_t> lzw_encode(std::span<const std::uint8_t> indices, unsigned min_code_size) {
    std::vector<std::uint8_t> out;
    out.reserve(indices.size() / 2 + 16);
    CodeWriter writer(out);
    const std::uint32_t clear_code = 1u << min_code_size;
    const std::uint32_t end_code = clear_code + 1;
    unsigned bits = min_code_size + 1;
    std::uint32_t next_code = end_code + 1;
    auto table = std::make_unique<StringTable>();

    // A decoder adds its entry one code later than we do, and widens its
    // codes once its next free code needs more bits; the check below is the
    // same test made at the same point of the stream.
    auto emit = [&](std::uint32_t code) {
        writer.put(code, bits);
        if (next_code >= (1u << bits) && bits < kMaxCodeBits) ++bits;
    };

    writer.put(clear_code, bits);
    if (indices.empty()) {
        writer.put(end_code, bits);
        writer.flush();
        return out;
    }
    std::uint32_t prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t key = (prefix << 8) | indices[i];
        std::size_t slot = 0;
        const int found = table->find(key, slot);
        if (found >= 0) {
            prefix = static_cast<std::uint32_t>(found);
            continue;
        }
        emit(prefix);
        if (next_code < kTableLimit) {
            table->insert(slot, key, static_cast<std::uint16_t>(next_code++));
        } else {
            writer.put(clear_code, bits);
            table->clear();
            bits = min_code_size + 1;
            next_code = end_code + 1;
        }
        prefix = indices[i];
    }
    emit(prefix);
    writer.put(end_code, bits);
    writer.flush();
    return out;
}

}  // namespace pixlane::gif
