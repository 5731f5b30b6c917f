#include "optimizer/formats/png/png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace pixlane::png {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

Deflater::~Deflater() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

std::size_t Deflater::bound(std::size_t n) const { return libdeflate_zlib_compress_bound(compressor_, n); }

std::size_t Deflater::raw_bound(std::size_t n) const { return libdeflate_deflate_compress_bound(compressor_, n); }

bool fits_in(std::size_t size, std::size_t room, const std::function<bool()>& again) {
    constexpr std::size_t kMostSpareRoom = 9;
    if (room < size) return false;
    if (room - size >= kMostSpareRoom) return true;
    return again();
}

std::optional<std::vector<std::uint8_t>> Deflater::zlib(std::span<const std::uint8_t> data, std::size_t budget) const {
    UninitializedBytes out(std::min(budget, bound(data.size())));
    const std::size_t n = libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    return std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t Deflater::raw_size(std::span<const std::uint8_t> data, std::size_t budget,
                               UninitializedBytes& scratch) const {
    const std::size_t cap = std::min(budget, libdeflate_deflate_compress_bound(compressor_, data.size()));
    if (scratch.size() < cap) scratch.resize(cap);
    return libdeflate_deflate_compress(compressor_, data.data(), data.size(), scratch.data(), cap);
}

// zlib, not libdeflate: libdeflate accepts some streams zlib refuses (for
// example fixed-Huffman literal/length codes 286 and 287), and decoders
// read PNG image data with zlib. A stream they reject is damaged input and
// must fail here rather than be turned into a valid file.
Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> zlib_stream, std::size_t expected) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Error{"メモリ不足"};
    std::vector<std::uint8_t> out(expected);
    // zlib counts in 32-bit units: feed and drain in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    std::size_t in_fed = 0, out_given = 0;
    std::uint8_t spare = 0;  // room for one byte more than expected
    bool too_long = false, truncated = false;
    int status = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && in_fed < zlib_stream.size()) {
            z.next_in = const_cast<std::uint8_t*>(zlib_stream.data() + in_fed);
            z.avail_in = static_cast<uInt>(std::min(kSlice, zlib_stream.size() - in_fed));
            in_fed += z.avail_in;
        }
        if (z.avail_out == 0) {
            if (out_given < out.size()) {
                z.next_out = out.data() + out_given;
                z.avail_out = static_cast<uInt>(std::min(kSlice, out.size() - out_given));
                out_given += z.avail_out;
            } else {
                z.next_out = &spare;
                z.avail_out = 1;
            }
        }
        status = inflate(&z, Z_NO_FLUSH);
        if (z.total_out > expected) {
            too_long = true;
            break;
        }
        if (status == Z_STREAM_END) break;
        if (status == Z_OK) continue;
        // No progress although both buffers had room: the input ran out.
        truncated = status == Z_BUF_ERROR && z.avail_in == 0 && in_fed == zlib_stream.size();
        break;
    }
    const std::uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (too_long) return Error{"PNGデータ破損: 画像データが多すぎる"};
    if (status == Z_STREAM_END) {
        if (produced != expected) return Error{"PNGデータ破損: 画像データが不足している"};
        return out;
    }
    if (status == Z_MEM_ERROR) return Error{"メモリ不足"};
    if (truncated) return Error{"PNGデータ破損: 画像データが不足している"};
    return Error{"PNGデータ破損: 圧縮データが壊れている"};
}

}  // namespace pixlane::png
