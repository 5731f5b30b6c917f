// Bench driver for the PNG optimizer and encoder (not part of the product).
//   png_bench_tool optimize <level> <out_dir> <png>...   lossless optimizer
//   png_bench_tool encode <high|mid|low> <out_dir> <png>... decode with libpng, then the PNG encoder
//   png_bench_tool same-pixels <a.png> <b.png>          exit 0 when libpng decodes both alike
// Output files keep the input's file name.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "optimizer/formats/png/png_encoder.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/quality_presets.h"

namespace fs = std::filesystem;
using namespace pixlane;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exact RGBA16 pixels through the low-level API (no colour conversions).
bool rgba16(const fs::path& path, std::vector<std::uint16_t>& out, std::uint32_t& w, std::uint32_t& h,
            int* bit_depth = nullptr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> buffer;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (bit_depth) *bit_depth = png_get_bit_depth(png, info);
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    buffer.resize(row_bytes * h);
    rows.resize(h);
    for (std::size_t y = 0; y < h; ++y) rows[y] = buffer.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.resize(buffer.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(buffer[2 * i] << 8 | buffer[2 * i + 1]);
    return true;
}

// The decoded image as the pipeline's decoder hands it over: RGBA at the
// file's own precision (8 bits, or 16 for 16-bit files).
bool decode(const fs::path& path, DecodedImage& image) {
    std::vector<std::uint16_t> px;
    int depth = 8;
    if (!rgba16(path, px, image.width, image.height, &depth)) return false;
    image.layout = ChannelLayout::Rgba;
    image.bit_depth = depth == 16 ? 16 : 8;
    if (depth == 16) {
        image.pixels.resize(px.size() * 2);
        std::memcpy(image.pixels.data(), px.data(), image.pixels.size());
    } else {
        image.pixels.resize(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(px[i] >> 8);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the header of png_bench_tool.cpp\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "same-pixels") {
        std::vector<std::uint16_t> a, b;
        std::uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
        if (argc != 4 || !rgba16(argv[2], a, wa, ha) || !rgba16(argv[3], b, wb, hb)) return 2;
        return wa == wb && ha == hb && a == b ? 0 : 1;
    }
    if (argc < 4) return 2;
    const fs::path out_dir = argv[3];
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        const fs::path in = argv[i];
        const fs::path out = out_dir / in.filename();
        if (mode == "optimize") {
            const std::vector<std::uint8_t> bytes = read_all(in);
            Result<std::vector<std::uint8_t>> r = optimize_png(bytes, std::stoi(argv[2]));
            if (!r) {
                std::fprintf(stderr, "%s: %s\n", in.c_str(), r.error().c_str());
                ++failures;
                continue;
            }
            std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(r.value().data()),
                                                       static_cast<std::streamsize>(r.value().size()));
        } else if (mode == "encode") {
            const std::string preset = argv[2];
            const Quality q = preset == "high" ? Quality::high() : preset == "mid" ? Quality::mid() : Quality::low();
            DecodedImage image;
            if (!decode(in, image)) {
                std::fprintf(stderr, "%s: decode failed\n", in.c_str());
                ++failures;
                continue;
            }
            Result<platform::WritableFile> file = platform::WritableFile::create(out);
            if (!file) return 2;
            const PngEncodeSettings settings{png_quantization_range(q), png_optimizer_level(q)};
            if (auto s = encode_png(image, settings, file.value()); !s) {
                std::fprintf(stderr, "%s: %s\n", in.c_str(), s.error().c_str());
                ++failures;
            }
            (void)file.value().close();
        } else {
            return 2;
        }
    }
    return failures ? 1 : 0;
}
