#include "optimizer/formats/png/png_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <string>

namespace pixlane::png {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

Deflater::~Deflater() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

std::size_t Deflater::bound(std::size_t n) const { return libdeflate_zlib_compress_bound(compressor_, n); }

std::optional<std::vector<std::uint8_t>> Deflater::zlib(std::span<const std::uint8_t> data,
                                                        std::size_t budget) const {
    std::vector<std::uint8_t> out(std::min(budget, bound(data.size())));
    const std::size_t n = libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
}

std::size_t Deflater::raw_size(std::span<const std::uint8_t> data, std::size_t budget,
                               std::vector<std::uint8_t>& scratch) const {
    const std::size_t cap = std::min(budget, libdeflate_deflate_compress_bound(compressor_, data.size()));
    if (scratch.size() < cap) scratch.resize(cap);
    return libdeflate_deflate_compress(compressor_, data.data(), data.size(), scratch.data(), cap);
}

Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> zlib_stream, std::size_t expected) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return Error{"メモリ不足"};
    std::vector<std::uint8_t> out(expected);
    std::size_t actual = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress(d, zlib_stream.data(), zlib_stream.size(), out.data(), out.size(), &actual);
    libdeflate_free_decompressor(d);
    switch (r) {
        case LIBDEFLATE_SUCCESS:
            if (actual != expected) return Error{"PNGデータ破損: 画像データが不足している"};
            return out;
        case LIBDEFLATE_INSUFFICIENT_SPACE: return Error{"PNGデータ破損: 画像データが多すぎる"};
        case LIBDEFLATE_SHORT_OUTPUT: return Error{"PNGデータ破損: 画像データが不足している"};
        case LIBDEFLATE_BAD_DATA: break;
    }
    return Error{"PNGデータ破損: 圧縮データが壊れている"};
}

}  // namespace pixlane::png
