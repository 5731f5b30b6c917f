// Test-only PNG helpers built on libpng (an independent encoder and decoder)
// plus raw chunk splicing for files libpng would not write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pixlane::test {

struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = 6;  // PNG colour type 0, 2, 3, 4 or 6
    int bit_depth = 8;
    bool interlaced = false;
    // One sample per byte for depths up to 8, two big-endian bytes for 16.
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> palette;                // RGB triples
    std::vector<std::uint8_t> palette_alpha;          // tRNS of a palette image
    std::optional<std::array<std::uint16_t, 3>> key;  // tRNS of gray (first value) or RGB
};

std::vector<std::uint8_t> write_with_libpng(const PngPicture& picture);

struct LibpngImage {
    bool ok = false;
    std::string error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = -1;
    int bit_depth = 0;
    bool interlaced = false;
    std::vector<std::uint16_t> rgba16;  // every pixel as decoders report it, widened to RGBA 16-bit
};

LibpngImage decode_with_libpng(std::span<const std::uint8_t> png);

// Chunk names in file order (a plain walk, no validation).
std::vector<std::string> chunk_names(std::span<const std::uint8_t> png);
// Payload of the n-th chunk of that name, with its length and CRC bytes around it.
std::vector<std::uint8_t> raw_chunk(std::span<const std::uint8_t> png, const std::string& name, int nth = 0);
// A complete chunk (length, name, data, CRC).
std::vector<std::uint8_t> make_chunk(const std::string& name, std::span<const std::uint8_t> data);
// The file with `chunks` inserted right after IHDR, or before IEND.
std::vector<std::uint8_t> with_chunks_after_header(std::span<const std::uint8_t> png,
                                                   std::span<const std::uint8_t> chunks);
std::vector<std::uint8_t> with_chunks_before_end(std::span<const std::uint8_t> png,
                                                 std::span<const std::uint8_t> chunks);

}  // namespace pixlane::test
