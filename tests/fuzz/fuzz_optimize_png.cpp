// The lossless PNG optimizer over arbitrary bytes: never a crash, and every
// file it accepts comes out decoding (with libpng) to exactly the pixels
// libpng reads from the input. Inputs are tried as given and, when some
// chunk CRC is wrong, again with the CRCs repaired, so mutations of the image
// data get past the CRC check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <zlib.h>

#include "fuzz_support.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "support/png_testing.h"

using namespace pixlane;

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
// Keeps one run of the filter trials and compression in milliseconds.
constexpr std::uint64_t kMaxPixels = 256 * 256;
constexpr int kLevel = 2;

std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool too_many_pixels(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 24) return false;
    return std::uint64_t{read_u32(&bytes[16])} * read_u32(&bytes[20]) > kMaxPixels;
}

bool has_chunk(std::span<const std::uint8_t> bytes, const char* type) {
    std::size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4))) return true;
        const std::uint32_t length = read_u32(&bytes[pos]);
        if (length > bytes.size() - pos - 12) break;
        pos += 12 + std::size_t{length};
    }
    return false;
}

// The same chunks with every CRC recomputed; false when nothing changed.
bool repair_crcs(std::vector<std::uint8_t>& bytes) {
    bool changed = false;
    std::size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t length = read_u32(&bytes[pos]);
        if (length > bytes.size() - pos - 12) break;
        const auto crc =
            static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), &bytes[pos + 4], static_cast<uInt>(4 + length)));
        std::uint8_t* stored = &bytes[pos + 8 + length];
        if (read_u32(stored) != crc) {
            changed = true;
            for (unsigned i = 0; i < 4; ++i) stored[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        pos += 12 + std::size_t{length};
    }
    return changed;
}

void check(std::span<const std::uint8_t> input) {
    const auto optimized = optimize_png(input, kLevel);
    if (!optimized) {
        fuzz::require(!optimized.error().empty(), "a failure without a text");
        return;
    }
    const test::LibpngImage out = test::decode_with_libpng(optimized.value());
    if (!out.ok) std::fprintf(stderr, "libpng on the output: %s\n", out.error.c_str());
    fuzz::require(out.ok, "libpng rejects the optimizer's output");
    // An animation keeps the interlacing its frames are stored with.
    fuzz::require(!out.interlaced || has_chunk(input, "acTL"), "the output is interlaced");
    const test::LibpngImage in = test::decode_with_libpng(input);
    if (!in.ok) std::fprintf(stderr, "libpng on the input: %s\n", in.error.c_str());
    fuzz::require(in.ok, "the optimizer accepted a file libpng rejects");
    fuzz::require(in.width == out.width && in.height == out.height, "dimensions changed");
    fuzz::require(in.rgba16 == out.rgba16, "pixels changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (size > kMaxInput || too_many_pixels(bytes)) return 0;
    check(bytes);
    std::vector<std::uint8_t> repaired(bytes.begin(), bytes.end());
    if (repair_crcs(repaired)) check(repaired);
    return 0;
}
