// Bench driver for the PNG optimizer and encoder (not part of the product).
//   png_bench_tool optimize <level> <out_dir> <png>...   lossless optimizer
//   png_bench_tool encode <high|mid|low> <out_dir> <png>... decode with libpng, then the PNG encoder
//   png_bench_tool same-pixels <a.png> <b.png>          exit 0 when libpng decodes both alike
//   png_bench_tool candidates <optimize|high> <png>...  filter candidates of the form the optimizer
//       picks, at the level of Very High on a PNG (the file as it is) or of High (the High encoder's image):
//       one CSV line per candidate with its final zlib size and trial DEFLATE sizes and CPU times
//       at levels 1, 3, 5 and 7, then the final level's size and time on an eighth, a sixteenth and a
//       thirty-second of the rows (at least the decider's least sample) in the decider's stripes, for choosing how candidates may be ranked early
//   png_bench_tool first-pass <optimize|high> <png>...  the same forms' quick-trial size (the
//       optimizer's first pass against the size to beat): one CSV line per file
// Output files keep the input's file name.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ctime>

#include "optimizer/formats/png/candidate_evaluation.h"
#include "optimizer/formats/png/png_chunks.h"
#include "optimizer/formats/png/png_deflate.h"
#include "optimizer/formats/png/png_encoder.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/png/png_quantize.h"
#include "optimizer/formats/png/png_raster.h"
#include "optimizer/formats/png/png_reductions.h"
#include "optimizer/formats/png/row_filters.h"
#include "optimizer/quality_presets.h"

namespace fs = std::filesystem;
using namespace pixlane;

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does, so the callers
// leave it to the PNG parser to judge the bytes.
std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exact RGBA16 pixels through the low-level API (no colour conversions).
bool rgba16(const fs::path& path, std::vector<std::uint16_t>& out, std::uint32_t& w, std::uint32_t& h,
            int* bit_depth = nullptr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // The null error handler selects libpng's default one, which jumps back to the setjmp below;
    // the empty lambda silences warnings.
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> buffer;
    std::vector<png_bytep> rows;
    // setjmp returns zero on the first pass. It returns again with a non-zero value when one of
    // the libpng calls below fails, and this branch then releases the reader and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // This must come before png_read_update_info, which changes the info to describe the expanded
    // output; after it the depth would read 16 for each file.
    if (bit_depth) *bit_depth = png_get_bit_depth(png, info);
    // These transforms bring every PNG type to the same layout. Palettes and low-bit grays are
    // expanded, transparency chunks become alpha, samples widen to 16 bits, gray becomes RGB, and
    // files without alpha get an opaque 0xFFFF. Each pixel is then four 16-bit samples, or 8
    // bytes.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    // The row size is valid only after the update call above, since it counts the transformed
    // samples: a row 3 pixels wide takes 24 bytes. The buffer gets its full size before the row
    // pointers into it are taken, as a later resize could move it.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    buffer.resize(row_bytes * h);
    rows.resize(h);
    for (std::size_t y = 0; y < h; ++y) rows[y] = buffer.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    // libpng delivers 16-bit samples with the high byte first, so the bytes 0x12 and 0x34 are
    // joined into 0x1234 whatever the host's byte order.
    out.resize(buffer.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint16_t>(buffer[2 * i] << 8 | buffer[2 * i + 1]);
    return true;
}

// The decoded image as the pipeline's decoder hands it over: RGBA at the
// file's own precision (8 bits, or 16 for 16-bit files).
bool decode(const fs::path& path, DecodedImage& image) {
    // Goes through rgba16 and then narrows, so both tools' paths share one way of reading. On
    // failure the image's width and height may already be written although its pixels are not.
    std::vector<std::uint16_t> px;
    int depth = 8;
    if (!rgba16(path, px, image.width, image.height, &depth)) return false;
    image.layout = ChannelLayout::Rgba;
    image.bit_depth = depth == 16 ? 16 : 8;
    // 16-bit samples are copied as they lie in memory, so the pixel bytes are in host order, two
    // per sample.
    if (depth == 16) {
        image.pixels.resize(px.size() * 2);
        std::memcpy(image.pixels.data(), px.data(), image.pixels.size());
    } else {
        image.pixels.resize(px.size());
        // libpng widens an 8-bit sample by repeating the byte, so 0x7F arrives as 0x7F7F and its
        // high byte is the exact original. Lower depths come out scaled to 8 bits: a 4-bit gray
        // 0xA gives 0xAA.
        for (std::size_t i = 0; i < px.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(px[i] >> 8);
    }
    return true;
}

// Counts the CPU time of the whole process, summed over its threads, so waiting does not show in
// the figures. Only the difference between two calls means anything.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Applies each filter setting of the level to one chosen form and measures the result. The level
// must be one that settings_for_level has settings for, and those settings also give the final
// DEFLATE level that the samples use.
void print_candidates(const std::string& name, const png::PngRaster& chosen, int level) {
    const png::PackedRows rows = png::packed_rows(chosen);
    const png::RowImage image{rows.rows,
                              static_cast<std::size_t>(
                                  png::packed_row_bytes(chosen.width, chosen.color_type, chosen.bit_depth)),
                              chosen.height, png::filter_bpp(chosen.color_type, chosen.bit_depth)};
    const std::optional<png::PngOptimizerSettings> settings = png::settings_for_level(level);
    const png::Deflater final_deflater(settings->deflate_level);
    UninitializedBytes scratch;
    for (std::size_t i = 0; i < settings->filters.size(); ++i) {
        double t = cpu_seconds();
        const UninitializedBytes filtered = png::filtered_image(image, settings->filters[i]);
        const double filter_s = cpu_seconds() - t;
        t = cpu_seconds();
        // The limit is the deflater's own bound for this input, and the dereference relies on a
        // result being produced within it.
        const std::size_t final_size = final_deflater.zlib(filtered, final_deflater.bound(filtered.size()))->size();
        const double final_s = cpu_seconds() - t;
        // The line starts with file name, filter index, colour type, filtered bytes, final size,
        // final seconds, filtered bytes again and filtering seconds. Four trial pairs and three
        // sample pairs of size and seconds follow, 22 columns in all.
        std::printf("%s,%zu,%d,%zu,%zu,%.3f,%zu,%.3f", name.c_str(), i, static_cast<int>(chosen.color_type),
                    filtered.size(), final_size, final_s, filtered.size(), filter_s);
        for (int trial_level : {1, 3, 5, 7}) {
            // Built before the clock starts, so its setup is not charged to the trial.
            const png::Deflater trial(trial_level);
            t = cpu_seconds();
            // The size is stored first because the order in which printf's arguments are evaluated
            // is unspecified; the clock must be read after the compression.
            const std::size_t size = trial.raw_size(filtered, trial.bound(filtered.size()), scratch);
            std::printf(",%zu,%.3f", size, cpu_seconds() - t);
        }
        for (std::size_t share : {8, 16, 32}) {
            t = cpu_seconds();
            const png::SampledDecider decider;
            // The unit is row_bytes + 1 because each filtered row starts with its filter type
            // byte. For 8,000,000 filtered bytes a share of 32 asks for 250,000, unless the least
            // sample is larger; on small images several shares can therefore ask for the same
            // amount.
            const std::size_t size = png::sampled_size(filtered, image.row_bytes + 1,
                                                       std::max(decider.least_sample_bytes, filtered.size() / share),
                                                       decider.stripes, final_deflater, scratch);
            std::printf(",%zu,%.3f", size, cpu_seconds() - t);
        }
        std::printf("\n");
        // Each line is pushed out at once, so finished results can be read while the next
        // candidate is still compressing.
        std::fflush(stdout);
    }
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
        // The argument count is tested first, so argv[2] and argv[3] exist when they are read. A
        // file that does not decode gives 2, which keeps it apart from 1 for differing pixels.
        if (argc != 4 || !rgba16(argv[2], a, wa, ha) || !rgba16(argv[3], b, wb, hb)) return 2;
        // The sizes are compared too, because a 2x3 and a 3x2 image of one colour have equal
        // sample vectors.
        return wa == wb && ha == hb && a == b ? 0 : 1;
    }
    if (mode == "candidates" || mode == "first-pass") {
        // Only "optimize" is recognised; any other word takes the High encoder's road.
        const std::string road = argv[2];
        auto report = [&](const fs::path& in, png::ChosenForm chosen) {
            if (mode == "candidates") {
                print_candidates(in.filename().string(), chosen.form,
                                 road == "optimize" ? very_high_png_optimizer_level()
                                                    : png_optimizer_level(Quality::high()));
            } else {
                // The form search may already have measured the quick-trial size; it is computed
                // here only when it did not.
                std::printf("%s,%zu\n", in.filename().c_str(),
                            chosen.trial_size ? *chosen.trial_size : png::quick_trial_size(chosen.form));
            }
        };
        for (int i = 3; i < argc; ++i) {
            const fs::path in = argv[i];
            if (road == "optimize") {
                const std::vector<std::uint8_t> bytes = read_all(in);
                Result<png::ParsedPng> parsed = png::parse_png(bytes);
                // Files that do not parse or decode, and animated ones, are passed over without a
                // line and leave the exit status at 0.
                if (!parsed || parsed.value().animated) continue;
                Result<png::PngRaster> raster = png::decode_raster(parsed.value());
                if (!raster) continue;
                png::PngRaster r = std::move(raster.value());
                if (std::optional<png::PngRaster> eight = png::reduced_to_8_bit(r)) r = std::move(*eight);
                // An ICC profile is made for either gray or colour data, so with one present the
                // forms must not cross between the two.
                png::ReducedForms forms(std::move(r), {.keep_gray_and_colour_apart = parsed.value().has_icc_profile});
                report(in, png::smallest_form(forms));
            } else {
                DecodedImage image;
                if (!decode(in, image)) continue;
                const std::vector<std::uint8_t> rgba = to_rgba8(image);
                const QuantizationRange range = *png_quantization_range(Quality::high());
                Result<png::QuantizedImage> q =
                    png::quantize_png(rgba, image.width, image.height, range.minimum, range.maximum);
                // This holds bare pointers into rgba or into the quantized image, so both must
                // outlive the forms. When quantization gives no result, the full-colour pixels are
                // used instead of indices and palette.
                png::Rgba8Image pixels{image.width, image.height, rgba.data(), nullptr, nullptr};
                if (q)
                    pixels = {image.width, image.height, nullptr, q.value().indices.data(), q.value().palette.data()};
                png::ReducedForms forms(pixels, {});
                report(in, png::smallest_form(forms));
            }
        }
        return 0;
    }
    if (argc < 4) return 2;
    const fs::path out_dir = argv[3];
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        const fs::path in = argv[i];
        // Only the file name is kept, so inputs of the same name from different directories write
        // to the same output.
        const fs::path out = out_dir / in.filename();
        if (mode == "optimize") {
            const std::vector<std::uint8_t> bytes = read_all(in);
            Result<std::vector<std::uint8_t>> r = optimize_png(bytes, std::stoi(argv[2]));
            if (!r) {
                std::fprintf(stderr, "%s: %s\n", in.c_str(), r.error().c_str());
                ++failures;
                continue;
            }
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement.
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(r.value().data()), static_cast<std::streamsize>(r.value().size()));
        } else if (mode == "encode") {
            const std::string preset = argv[2];
            // Any word other than "high" and "mid" counts as low.
            const Quality q = preset == "high" ? Quality::high() : preset == "mid" ? Quality::mid() : Quality::low();
            DecodedImage image;
            if (!decode(in, image)) {
                std::fprintf(stderr, "%s: decode failed\n", in.c_str());
                ++failures;
                continue;
            }
            // An output that cannot be created ends the whole run, while a failed decode or encode
            // only counts as one failure and the loop goes on.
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
