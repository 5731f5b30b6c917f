/*
 * Turns a PNG's compressed pixel data into a flat array of samples in image order, and packs such
 * an array back into rows. The header alone gives the size of the filtered data, which is worked
 * out first and handed to the inflater. Decoding then walks that buffer pass by pass and undoes
 * the filters in place before it spreads the samples out. Sizing and decoding go through the same
 * pass list with the same skips, which keeps the read offset inside the buffer. Depths below 8
 * take one byte per sample in the raster and are squeezed together again only when packed.
 */
#include "optimizer/formats/png/png_raster.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/row_filters.h"

namespace pixlane::png {
namespace {

// First pixel of a pass (x0, y0) and the distance between its pixels in each direction.
struct Pass {
    unsigned x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
// A plain image is treated as a single pass that takes every pixel, so the loops need no separate
// case.
constexpr Pass kWhole = {0, 0, 1, 1};

// Rounds up, as a partly covered step still holds a pixel: for start 4 and step 8, a width of 5
// gives (5 - 4 + 7) / 8 = 1 and a width of 4 gives 0.
std::uint32_t pass_extent(std::uint32_t size, unsigned start, unsigned step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

std::vector<Pass> passes_of(const PngHeader& h) {
    if (!h.interlaced) return {kWhole};
    return {kAdam7.begin(), kAdam7.end()};
}

std::uint16_t sample_at(const std::uint8_t* row, std::size_t index, unsigned depth) {
    if (depth == 8) return row[index];
    if (depth == 16) return static_cast<std::uint16_t>((row[index * 2] << 8) | row[index * 2 + 1]);
    // Samples fill a byte from its high bits down. At depth 2, index 5 starts at bit 10: byte 1,
    // shifted right by 8 - 2 - 2 = 4.
    const std::size_t bit = index * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint16_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

Error damaged(const char* what) { return Error{std::string("PNGデータ破損: ") + what}; }

}  // namespace

// Rounded up to whole bytes: 10 gray pixels at depth 1 take (10 + 7) / 8 = 2.
std::uint64_t packed_row_bytes(std::uint32_t width, PngColorType type, unsigned bit_depth) {
    return (std::uint64_t{width} * channels_of(type) * bit_depth + 7) / 8;
}

// At least 1, because pixels smaller than a byte would divide to 0; 16-bit RGB gives 6.
unsigned filter_bpp(PngColorType type, unsigned bit_depth) { return std::max(1u, channels_of(type) * bit_depth / 8); }

std::optional<std::size_t> raw_data_size(const PngHeader& h) {
    std::uint64_t total = 0;
    for (const Pass& p : passes_of(h)) {
        const std::uint32_t w = pass_extent(h.width, p.x0, p.dx);
        const std::uint32_t rows = pass_extent(h.height, p.y0, p.dy);
        // An empty pass has no filter bytes either, so it must add nothing even when only its
        // width is 0.
        if (w == 0 || rows == 0) continue;
        // Width and height are below 2^31, so these products cannot overflow 64 bits.
        total += std::uint64_t{rows} * (1 + packed_row_bytes(w, h.color_type, h.bit_depth));
        if (total > kMaxBufferBytes) return std::nullopt;
    }
    return static_cast<std::size_t>(total);
}

Result<std::vector<std::uint8_t>> inflate_image_data(const ParsedPng& png) {
    const std::optional<std::size_t> size = raw_data_size(png.header);
    if (!size) return Error{decode_reason::too_large(png.header.width, png.header.height)};
    return inflate_exact(png.idat, *size);
}

Result<PngRaster> decode_raster(const ParsedPng& png) {
    const PngHeader& h = png.header;
    const unsigned channels = channels_of(h.color_type);
    const unsigned sample_bytes = h.bit_depth == 16 ? 2 : 1;
    // Checked apart from the filtered size, since unpacking can grow the data: at depth 1 eight
    // samples share a byte there but take eight bytes here.
    const std::uint64_t sample_total = std::uint64_t{h.width} * h.height * channels * sample_bytes;
    if (sample_total > kMaxBufferBytes) return Error{decode_reason::too_large(h.width, h.height)};
    Result<std::vector<std::uint8_t>> inflated = inflate_image_data(png);
    if (!inflated) return Error{inflated.error()};
    std::vector<std::uint8_t>& raw = inflated.value();

    PngRaster raster;
    raster.width = h.width;
    raster.height = h.height;
    raster.color_type = h.color_type;
    raster.bit_depth = h.bit_depth;
    raster.samples.resize(static_cast<std::size_t>(sample_total));
    const unsigned bpp = filter_bpp(h.color_type, h.bit_depth);

    std::size_t offset = 0;
    for (const Pass& p : passes_of(h)) {
        const std::uint32_t pw = pass_extent(h.width, p.x0, p.dx);
        const std::uint32_t ph = pass_extent(h.height, p.y0, p.dy);
        if (pw == 0 || ph == 0) continue;
        const std::size_t row_bytes = static_cast<std::size_t>(packed_row_bytes(pw, h.color_type, h.bit_depth));
        // Each pass is filtered as an image of its own, so its first row has no row above.
        const std::uint8_t* prev = nullptr;
        for (std::uint32_t py = 0; py < ph; ++py) {
            std::uint8_t* row = raw.data() + offset + 1;
            // Works in place, and later rows are predicted from the restored bytes of this one, so
            // rows must be handled top to bottom.
            if (!unfilter_row(raw[offset], row, prev, row_bytes, bpp)) return damaged("フィルタ種別が不正");
            const std::size_t y = p.y0 + std::size_t{py} * p.dy;
            // Here the packed row already has the raster's layout, 16-bit samples included (high
            // byte first).
            if (!h.interlaced && h.bit_depth >= 8) {
                std::memcpy(raster.samples.data() + y * row_bytes, row, row_bytes);
            } else {
                for (std::uint32_t px = 0; px < pw; ++px) {
                    const std::size_t x = p.x0 + std::size_t{px} * p.dx;
                    for (unsigned c = 0; c < channels; ++c) {
                        const std::uint16_t v = sample_at(row, std::size_t{px} * channels + c, h.bit_depth);
                        // Position in the full image, not in the pass: with {1, 0, 2, 2}, px 3 and
                        // py 2 land on x = 7, y = 4.
                        const std::size_t s = (y * h.width + x) * channels + c;
                        if (sample_bytes == 2) {
                            raster.samples[s * 2] = static_cast<std::uint8_t>(v >> 8);
                            raster.samples[s * 2 + 1] = static_cast<std::uint8_t>(v);
                        } else {
                            raster.samples[s] = static_cast<std::uint8_t>(v);
                        }
                    }
                }
            }
            prev = row;
            offset += 1 + row_bytes;
        }
    }

    if (h.color_type == PngColorType::Palette) {
        const std::size_t entries = png.palette.size() / 3;
        for (std::size_t i = 0; i < entries; ++i) {
            // tRNS may be shorter than the palette; the remaining entries are opaque.
            const std::uint8_t alpha = i < png.trns.size() ? png.trns[i] : 255;
            raster.palette.push_back({png.palette[i * 3], png.palette[i * 3 + 1], png.palette[i * 3 + 2], alpha});
        }
        // Later code looks up palette entries by sample without a bounds check, so an index such
        // as 12 with 10 entries has to be refused here.
        if (std::any_of(raster.samples.begin(), raster.samples.end(), [&](std::uint8_t v) { return v >= entries; }))
            return damaged("パレット番号が範囲外");
    } else if (!png.trns.empty()) {
        // A key above the bit depth is read as its low bits, as libpng does.
        const unsigned mask = h.bit_depth == 16 ? 0xFFFFu : (1u << h.bit_depth) - 1u;
        // Needs two bytes per channel in trns. The key stays in the units of the stored samples,
        // not widened to 8 bits: at depth 2 the bytes 0x01 0x07 become 0x0107 & 3 = 3.
        auto key_value = [&](std::size_t i) {
            return static_cast<std::uint16_t>(((png.trns[i * 2] << 8) | png.trns[i * 2 + 1]) & mask);
        };
        if (h.color_type == PngColorType::Gray)
            raster.key = {key_value(0), 0, 0};
        else
            raster.key = {key_value(0), key_value(1), key_value(2)};
    }
    return raster;
}

PackedRows packed_rows(const PngRaster& raster) {
    // The span points into the raster's own samples, so the raster must outlive the result and
    // keep its samples unchanged.
    if (raster.bit_depth >= 8) return {{}, raster.samples};
    const std::size_t row_bytes =
        static_cast<std::size_t>(packed_row_bytes(raster.width, raster.color_type, raster.bit_depth));
    const std::size_t per_row = std::size_t{raster.width} * raster.channels();
    const unsigned depth = raster.bit_depth;
    std::vector<std::uint8_t> out(row_bytes * raster.height, 0);
    for (std::size_t y = 0; y < raster.height; ++y) {
        const std::uint8_t* src = raster.samples.data() + y * per_row;
        std::uint8_t* dst = out.data() + y * row_bytes;
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::size_t bit = i * depth;
            // Bits are ORed into zeroed bytes, so a sample must be below 2^depth or it would spill
            // into its neighbour. At depth 4, sample 3 starts at bit 12 and goes unshifted into
            // byte 1. Unused bits at the end of a row stay 0.
            dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] | (src[i] << (8 - depth - bit % 8)));
        }
    }
    PackedRows rows{std::move(out), {}};
    // Set only once the vector is in its final member. Moving the struct keeps the span valid, but
    // a copy's span would still point at the first one's buffer.
    rows.rows = rows.packed;
    return rows;
}

}  // namespace pixlane::png
