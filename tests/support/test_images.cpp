/*
 * Generates small rasters, turns them into PNG, JPEG, GIF and WebP files in memory, and decodes
 * files back to plain pixels for comparison. A raster passes to a public writer, which checks or
 * sets the format's options and hands the rows to a private helper that drives the library; output
 * gathers in a byte vector or a library buffer that is copied and released. Library errors become
 * an empty result or an empty optional, through setjmp for libpng and libjpeg and through status
 * codes for giflib and libwebp. Some files are assembled byte by byte instead, where a header has
 * to say something particular. The calls share no mutable state, so they can come in any order.
 */
#include "support/test_images.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/types.h>
#include <zlib.h>

#include "support/png_testing.h"

namespace pixlane::test {

// --- files -------------------------------------------------------------------

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // An existing file is replaced whole, never appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps: a stream that failed to open stays failed through the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty result, the same as an empty file; nothing is
// thrown, unlike in write_bytes.
Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- rasters -------------------------------------------------------------

namespace {

// `index` counts samples, not bytes, so a 16-bit sample lands at byte index * 2. It is copied in
// host byte order, which is what sample_at reads back and what png_bytes has to swap for the file.
// Values above the depth's range lose their high bits.
void put_sample(DecodedImage& image, std::size_t index, unsigned value) {
    if (image.bit_depth == 16) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(image.pixels.data() + index * 2, &v, 2);
    } else {
        image.pixels[index] = static_cast<std::uint8_t>(value);
    }
}

// The size, layout and depth are set before bytes_per_row() is asked, since it has only the image
// to work from. The pixels start at zero.
DecodedImage blank(std::uint32_t width, std::uint32_t height, ChannelLayout layout, std::uint8_t bit_depth) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.layout = layout;
    image.bit_depth = bit_depth;
    image.pixels.resize(image.bytes_per_row() * height);
    return image;
}

}  // namespace

// Channel 0 rises from left to right, channel 1 from top to bottom, channel 2 is their mean, and
// channel 3 falls from the maximum to about half. The ramps go by channel position, so the alpha
// of a gray+alpha image is the vertical ramp, not the fourth one.
DecodedImage gradient_image(std::uint32_t width, std::uint32_t height, ChannelLayout layout, std::uint8_t bit_depth) {
    DecodedImage image = blank(width, height, layout, bit_depth);
    const unsigned channels = channel_count(layout);
    const unsigned max = bit_depth == 16 ? 65535u : 255u;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Dividing by width - 1 puts the full range exactly on the edges: at width 5 and 8
            // bits the samples are 0, 63, 127, 191, 255. A single column or row would divide by
            // zero, so it gets 0. The product is 32-bit, which at 16 bits per sample holds for x
            // up to 65537.
            const unsigned fx = width > 1 ? x * max / (width - 1) : 0;
            const unsigned fy = height > 1 ? y * max / (height - 1) : 0;
            const unsigned ramps[4] = {fx, fy, (fx + fy) / 2, max - fx / 2};
            for (unsigned c = 0; c < channels; ++c) {
                put_sample(image, (std::size_t{y} * width + x) * channels + c, ramps[c]);
            }
        }
    }
    return image;
}

DecodedImage noise_image(std::uint32_t width, std::uint32_t height, ChannelLayout layout, std::uint8_t bit_depth,
                         std::uint32_t seed) {
    DecodedImage image = blank(width, height, layout, bit_depth);
    // The C++ standard fixes the output of mt19937, so a seed gives the same samples with every
    // standard library. A distribution object would not promise that, hence the plain masks below.
    std::mt19937 random(seed);
    const std::size_t samples = image.samples_per_row() * height;
    for (std::size_t i = 0; i < samples; ++i) {
        put_sample(image, i, bit_depth == 16 ? random() & 0xFFFFu : random() & 0xFFu);
    }
    return image;
}

// Uses the same interleaved indexing as gradient_image. Nothing is range-checked: x, y and channel
// must lie inside the image.
unsigned sample_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y, unsigned channel) {
    const std::size_t index = (std::size_t{y} * image.width + x) * channel_count(image.layout) + channel;
    if (image.bit_depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, image.pixels.data() + index * 2, 2);
        return v;
    }
    return image.pixels[index];
}

// --- PNG ---------------------------------------------------------------------

namespace {

// libpng hands over the output in pieces of its own choosing; the I/O pointer is the vector given
// to png_set_write_fn in write_png.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing needs flushing in memory, but the function must exist: given a null one, libpng falls
// back to its default, which treats the I/O pointer as a FILE*.
void png_flush(png_structp) {}

// Runs libpng's writer; `setup` sets IHDR and friends, rows are written as given.
template <class Setup>
Bytes write_png(Setup setup, const std::vector<png_bytep>& rows, bool swap16) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping here, so this has to be in place before the calls below.
    // Whatever was written up to then is dropped and the caller gets an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_append, png_flush);
    // `setup` must set at least IHDR, and PLTE for an indexed image, because png_write_info writes
    // those chunks out next.
    setup(png, info);
    png_write_info(png, info);
    // PNG stores 16-bit samples with the high byte first, while the rows hold host order, so a
    // little-endian host needs the swap. It is a row transformation and is requested after the
    // info has been written.
    if (swap16) png_set_swap(png);
    // Gives 7 passes for Adam7 and 1 otherwise. Each pass is fed all the full-width rows, and
    // libpng picks out the pixels belonging to that pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_bytep row : rows) png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

Bytes png_bytes(const DecodedImage& image, bool interlaced) {
    // Indexed by the numeric value of ChannelLayout, so the entries must stay in the order of that
    // enum.
    static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                           PNG_COLOR_TYPE_RGB_ALPHA};
    std::vector<png_bytep> rows(image.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // The rows point straight into the image without a copy. The cast only satisfies the type
        // write_png takes; the pixels are not modified.
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.bytes_per_row());
    }
    const int colour_type = kColourTypes[static_cast<int>(image.layout)];
    return write_png(
        [&](png_structp png, png_infop info) {
            png_set_IHDR(png, info, image.width, image.height, image.bit_depth, colour_type,
                         interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
        },
        rows, image.bit_depth == 16);
}

Bytes indexed_png_bytes(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::array<std::uint8_t, 4>>& palette,
                        const std::vector<std::uint8_t>& indices, int bit_depth) {
    // Pack the indices at the bit depth, most significant bits first.
    const std::size_t row_bytes = (std::size_t{width} * static_cast<unsigned>(bit_depth) + 7) / 8;
    // Starts at zero because the indices are ORed in; the unused low bits at the end of a row
    // therefore stay zero. Each row starts on a fresh byte: 5 pixels at 2 bits are 10 bits and
    // take 2 bytes.
    Bytes packed(row_bytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t{x} * static_cast<unsigned>(bit_depth);
            // Moves the index to its place counted from the top of the byte. At depth 2, pixel 5
            // begins at bit 10, so it goes into byte 1 with a shift of 8 - 2 - 2 = 4. Indices must
            // fit the depth, or they spill into the neighbouring pixel.
            const int shift = 8 - bit_depth - static_cast<int>(bit % 8);
            packed[y * row_bytes + bit / 8] |= static_cast<std::uint8_t>(indices[std::size_t{y} * width + x] << shift);
        }
    }
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = packed.data() + y * row_bytes;
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    for (const auto& entry : palette) {
        colours.push_back({entry[0], entry[1], entry[2]});
        alphas.push_back(entry[3]);
    }
    while (!alphas.empty() && alphas.back() == 255) alphas.pop_back();
    return write_png(
        [&](png_structp png, png_infop info) {
            png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            // tRNS may be shorter than the palette, and entries beyond its end count as opaque.
            // That is why the trailing 255s were dropped, and why a fully opaque palette gets no
            // tRNS at all. Opaque entries before a transparent one have to stay, since position
            // ties an alpha to its colour.
            if (!alphas.empty()) png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        },
        rows, false);
}

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    // The 12 extra bytes are the length, the type and the CRC, 4 each. `type` must have at least 4
    // characters, as exactly 4 are copied.
    Bytes out(12 + data.size());
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    // The length counts the data alone, while the CRC further down covers the type and the data
    // but not the length.
    put32(0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(out.data() + 4, type.data(), 4);
    if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
    put32(8 + data.size(), static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))));
    return out;
}

DecodedImage short_window_source(std::uint32_t width, std::uint32_t height) {
    // The fixed seed makes every call with the same size return the same image, so a test can
    // compare a decode of png_with_short_claimed_window with it.
    DecodedImage image = noise_image(width, height, ChannelLayout::Gray, 8, 21);
    const std::size_t half = std::size_t{width} * (height / 2);
    // Noise has next to no repeats of its own, so the copied half is what makes the compressor use
    // long back-references. With an odd height the last row keeps its own noise.
    std::copy_n(image.pixels.begin(), half, image.pixels.begin() + static_cast<std::ptrdiff_t>(half));
    return image;
}

Bytes png_with_short_claimed_window(std::uint32_t width, std::uint32_t height) {
    const DecodedImage image = short_window_source(width, height);
    // The filter byte makes each raw row width + 1 bytes long, so the repeat lies (width + 1) *
    // (height / 2) bytes back. At 64 x 64 that is 65 * 32 = 2080, beyond the claimed 256 bytes. It
    // must also stay within deflate's real 32 KiB window, or no match can reach the upper half.
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width);
        raw.insert(raw.end(), row, row + width);
    }
    // compressBound gives the worst-case size, so the output fits even though noise barely
    // shrinks. compress2 then replaces zlib_size with the size it used.
    Bytes zlib(compressBound(static_cast<uLong>(raw.size())));
    uLongf zlib_size = static_cast<uLongf>(zlib.size());
    if (compress2(zlib.data(), &zlib_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    zlib.resize(zlib_size);
    // CMF: deflate with a 256-byte window; FLG keeps its level bits and gets
    // the check bits that make CMF·256 + FLG a multiple of 31.
    zlib[0] = 0x08;
    // Only the header is changed. The compressed data and its Adler-32 checksum stay valid,
    // because the checksum covers the uncompressed bytes, not these two.
    zlib[1] = static_cast<std::uint8_t>(zlib[1] & 0xC0);
    // With level bits 0xC0, 8 * 256 + 192 = 2240 leaves 8 modulo 31, so 23 is added: 0xD7, and
    // 2263 is 73 * 31. The outer % 31 adds 0 when the sum already divides. At most 30 is added, so
    // it fits in the five low bits and leaves the preset dictionary bit clear.
    zlib[1] = static_cast<std::uint8_t>(zlib[1] + (31 - (zlib[0] * 256 + zlib[1]) % 31) % 31);

    // Width and height go in with the high byte first. The compression, filter and interlace bytes
    // at the end stay zero, meaning deflate, the standard filters and no interlacing.
    Bytes header(13, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;  // bit depth; colour type 0 (gray)
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Bytes& chunk : {png_chunk("IHDR", header), png_chunk("IDAT", zlib), png_chunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

// --- JPEG ----------------------------------------------------------------------

namespace {

// `pub` must stay the first member: libjpeg knows only the address of `pub`, and
// test_jpeg_error_exit casts that address back to the whole struct to find the jump buffer.
struct TestJpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default version ends the process. Jumping
// back to the setjmp of the running call turns a bad file into a failed result instead.
[[noreturn]] void test_jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TestJpegError*>(cinfo->err)->jump, 1);
}

// Replaces the default output, which prints to stderr.
void silent(j_common_ptr) {}

// Compresses `rows` of `components` samples; `configure` runs after the
// defaults. Only trivial objects live in this frame across setjmp.
template <class Configure>
Bytes write_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                 const std::uint8_t* pixels, Configure configure) {
    // The caller passes pixels as tightly packed rows of width * components bytes, since the
    // stride is computed here. The writers that take an image check its depth and layout first for
    // this reason.
    jpeg_compress_struct cinfo;
    TestJpegError error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = test_jpeg_error_exit;
    error.pub.output_message = silent;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows this buffer with malloc and leaves it to the caller, so both
    // exits free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // Has to come before jpeg_start_compress, which fixes the parameters. It also runs inside the
    // setjmp, so an error raised by a setting ends in an empty result too.
    configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t{width} * static_cast<unsigned>(components);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        // The library advances next_scanline, which ends the loop and selects the next row.
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // `size` is final only after jpeg_finish_compress has written the remaining data.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

Bytes jpeg_bytes(const DecodedImage& image, int quality, bool progressive) {
    // Alpha and 16-bit images are refused with an empty result rather than converted.
    if (image.bit_depth != 8 || (image.layout != ChannelLayout::Gray && image.layout != ChannelLayout::Rgb)) return {};
    const bool gray = image.layout == ChannelLayout::Gray;
    return write_jpeg(image.width, image.height, gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB, image.pixels.data(),
                      [&](jpeg_compress_struct& cinfo) {
                          jpeg_set_quality(&cinfo, quality, TRUE);
                          if (progressive) jpeg_simple_progression(&cinfo);
                      });
}

Bytes jpeg_reference_bytes(const DecodedImage& image, int quality, ChromaSubsampling chroma) {
    if (image.bit_depth != 8 || image.layout != ChannelLayout::Rgb) return {};
    return write_jpeg(image.width, image.height, 3, JCS_RGB, image.pixels.data(), [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        for (int c = 0; c < cinfo.num_components; ++c) {
            // Sampling factors are relative to the largest one, so giving them to luma alone sets
            // the chroma reduction: 2 x 2 halves chroma both ways (4:2:0), 1 x 1 keeps it whole
            // (4:4:4).
            cinfo.comp_info[c].h_samp_factor = c == 0 ? chroma.across : 1;
            cinfo.comp_info[c].v_samp_factor = c == 0 ? chroma.down : 1;
        }
        cinfo.optimize_coding = TRUE;
    });
}

Bytes jpeg_source_bytes(const DecodedImage& image, int quality, const JpegSourceForm& form) {
    if (image.bit_depth != 8 || (image.layout != ChannelLayout::Gray && image.layout != ChannelLayout::Rgb)) return {};
    const bool gray = image.layout == ChannelLayout::Gray;
    return write_jpeg(image.width, image.height, gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB, image.pixels.data(),
                      [&](jpeg_compress_struct& cinfo) {
                          jpeg_set_quality(&cinfo, quality, TRUE);
                          // A gray file has a single component, so the chroma entries are left
                          // alone and the form's luma factors are ignored.
                          if (!gray) {
                              cinfo.comp_info[0].h_samp_factor = form.luma_across;
                              cinfo.comp_info[0].v_samp_factor = form.luma_down;
                              cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[2].h_samp_factor = 1;
                              cinfo.comp_info[1].v_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
                          }
                          if (form.progressive) jpeg_simple_progression(&cinfo);
                          cinfo.arith_code = form.arithmetic ? TRUE : FALSE;
                          // Zero means no restart markers. libjpeg turns the row count into an MCU
                          // interval when compression starts, once the sampling factors have
                          // settled how many MCUs a row has.
                          cinfo.restart_in_rows = static_cast<int>(form.restart_rows);
                          cinfo.optimize_coding = form.optimized ? TRUE : FALSE;
                      });
}

Bytes many_scan_jpeg_bytes(const DecodedImage& image, int refinements) {
    if (image.bit_depth != 8 || image.layout != ChannelLayout::Rgb) return {};
    std::vector<jpeg_scan_info> scans;
    // The fields are the component count, their indices, the first and last coefficient (Ss, Se),
    // then the previous and current bit position (Ah, Al). DC comes first, at full precision,
    // because a progressive file may not send a component's AC before its DC.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});  // interleaved DC
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) {
            // The first scan of a coefficient leaves out its lowest `refinements` bits, and each
            // later scan adds one. With refinements 2 the (Ah, Al) pairs run (0, 2), (2, 1), (1,
            // 0), and the file has 1 + 3 * 63 * 3 = 568 scans. Each Ah must equal the Al before
            // it, or libjpeg rejects the script.
            scans.push_back({1, {component, 0, 0, 0}, k, k, 0, refinements});
            for (int al = refinements - 1; al >= 0; --al) scans.push_back({1, {component, 0, 0, 0}, k, k, al + 1, al});
        }
    }
    return write_jpeg(image.width, image.height, 3, JCS_RGB, image.pixels.data(), [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 95, TRUE);
        // libjpeg keeps only a pointer to the script, so the vector must live until write_jpeg
        // returns.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    });
}

Bytes cmyk_jpeg_bytes(std::uint32_t width, std::uint32_t height, const Bytes& samples, CmykStorage storage) {
    return write_jpeg(width, height, 4, JCS_CMYK, samples.data(), [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 100, TRUE);
        // This call resets the sampling factors and the Adobe marker flag for the chosen space, so
        // both are set after it. YCCK would otherwise get reduced chroma, and plain CMYK would get
        // the marker.
        jpeg_set_colorspace(&cinfo, storage == CmykStorage::AdobeYcck ? JCS_YCCK : JCS_CMYK);
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
        cinfo.write_Adobe_marker = storage == CmykStorage::Plain ? FALSE : TRUE;
    });
}

std::optional<LibjpegImage> libjpeg_decode(std::span<const std::uint8_t> bytes, bool ycbcr) {
    jpeg_decompress_struct cinfo;
    TestJpegError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = test_jpeg_error_exit;
    error.pub.output_message = silent;
    LibjpegImage image;  // declared before setjmp, alive in both branches
    // Reached on a libjpeg error at any later step, so partly decoded pixels are never returned.
    // Damage that libjpeg treats as a mere warning, such as data ending early, does not come here
    // and can still give an image.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so four-component files come out
    // as CMYK and `ycbcr` has no effect on them.
    cinfo.out_color_space = cmyk ? JCS_CMYK : ycbcr ? JCS_YCbCr : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image.width = cinfo.output_width;
    image.height = cinfo.output_height;
    // This is the count in the file, which can differ from the channels in `pixels`: a gray file
    // decoded to RGB has components 1 but three bytes per pixel. The row size therefore uses
    // output_components.
    image.components = cinfo.num_components;
    const std::size_t row_bytes = std::size_t{image.width} * static_cast<unsigned>(cinfo.output_components);
    image.pixels.resize(row_bytes * image.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + std::size_t{cinfo.output_scanline} * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

std::vector<JpegSegment> jpeg_header_segments(std::span<const std::uint8_t> bytes) {
    std::vector<JpegSegment> segments;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return segments;
    segments.push_back({0xD8, {}});
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
        const std::uint8_t marker = bytes[pos + 1];
        // The length includes its own two bytes but not the marker: a length of 16 means 14
        // payload bytes and a step of 18 to the next marker.
        const std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        // A length too small to hold itself, or one running past the end, stops the walk; the
        // segments found so far are still returned.
        if (length < 2 || pos + 2 + length > bytes.size()) break;
        segments.push_back({marker, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length))});
        pos += 2 + length;
        // Entropy-coded data follows SOS, and it has no length to step over.
        if (marker == 0xDA) break;
    }
    return segments;
}

// --- GIF -------------------------------------------------------------------------

namespace {

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    // giflib compares this count with what it asked for; returning less would count as a write
    // error.
    return length;
}

}  // namespace

Bytes gif_bytes(int screen_width, int screen_height, const std::vector<std::array<std::uint8_t, 3>>& palette,
                const std::vector<GifFrame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr) return {};
    // giflib accepts only colour maps whose size is a power of two. A palette of 5 entries becomes
    // 8, the last three black.
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    bool ok = map != nullptr;
    // The graphics control extensions below exist only in GIF89a, and the version is written along
    // with the screen descriptor, so it is chosen first.
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, map) == GIF_OK;
    for (const GifFrame& frame : frames) {
        if (!ok) break;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        // In hundredths of a second, so each frame shows for 100 ms.
        gcb.DelayTime = 10;
        gcb.TransparentColor = frame.transparent_index >= 0 ? frame.transparent_index : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&gcb, extension);
        // The control extension applies to the image that follows it, so it is written before the
        // image descriptor. The null colour map in the descriptor makes the frame use the global
        // palette.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
             EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr) ==
                 GIF_OK;
        // giflib writes lines in the order given: interlaced frames in pass order.
        std::vector<int> order;
        if (frame.interlaced) {
            // Every line appears in exactly one pass. At height 10 the order is 0, 8, then 4, then
            // 2, 6, then 1, 3, 5, 7, 9.
            for (int pass = 0; pass < 4; ++pass) {
                static constexpr int kStart[] = {0, 4, 2, 1};
                static constexpr int kStep[] = {8, 8, 4, 2};
                for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) order.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            if (!ok) break;
            auto* line = const_cast<GifPixelType*>(frame.indices.data() + std::size_t(y) * std::size_t(frame.width));
            ok = EGifPutLine(gif, line, frame.width) == GIF_OK;
        }
    }
    // The close stands before `ok` in the condition so that it runs, and frees the encoder, even
    // after an earlier failure.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    // giflib made its own copy of the map for the file, so this one is freed separately.
    GifFreeMapObject(map);
    return ok ? out : Bytes{};
}

// --- WebP -------------------------------------------------------------------------

namespace {

Bytes webp_with(const DecodedImage& image, const WebPConfig& config) {
    if (image.bit_depth != 8 || (image.layout != ChannelLayout::Rgba && image.layout != ChannelLayout::Rgb)) return {};
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return {};
    // Set before the import, which reads it to decide whether to keep ARGB pixels for lossless
    // coding or convert to YUV for lossy coding.
    picture.use_argb = config.lossless;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    const int stride = static_cast<int>(image.bytes_per_row());
    const int imported = image.layout == ChannelLayout::Rgba
                             ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                             : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // A failed import skips the encoder. Both paths then go on to the cleanup below instead of
    // returning early.
    const bool ok = imported && WebPEncode(&config, &picture);
    // Copied before the writer is cleared, as that frees its memory.
    Bytes out = ok ? Bytes(writer.mem, writer.mem + writer.size) : Bytes{};
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
}

}  // namespace

Bytes webp_lossless_bytes(const DecodedImage& image) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return {};
    config.lossless = 1;
    config.exact = 1;  // keep the colour of fully transparent pixels
    // The quickest effort: a file the writer's own lossless effort beats,
    // so a re-encode of it replaces it.
    config.method = 0;
    config.quality = 0;
    return webp_with(image, config);
}

Bytes webp_lossy_bytes(const DecodedImage& image, float quality) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return {};
    // Everything else keeps libwebp's defaults, lossless off among them. WebPEncode checks the
    // configuration, so a quality outside 0 to 100 gives an empty result.
    config.quality = quality;
    return webp_with(image, config);
}

namespace {

// Low byte first, and only the lowest `bytes` bytes: 299 written in 3 bytes is 2B 01 00.
void put_le(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_chunk(Bytes& out, std::string_view fourcc, const Bytes& payload) {
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    // The size leaves out the padding byte that follows an odd payload. A reader rounds it up to
    // even to find the next chunk.
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) out.push_back(0);
}

}  // namespace

Bytes animated_webp_bytes(const std::vector<DecodedImage>& frames) {
    if (frames.empty()) return {};
    const std::uint32_t width = frames[0].width;
    const std::uint32_t height = frames[0].height;
    // The form type belongs to the body because the RIFF size counts it along with the chunks.
    Bytes body = {'W', 'E', 'B', 'P'};
    Bytes vp8x;
    vp8x.push_back(0x12);  // animation + alpha
    put_le(vp8x, 0, 3);
    // WebP stores canvas and frame sizes minus one, in 24 bits. The canvas comes from the first
    // frame, and every frame is placed at its top left corner.
    put_le(vp8x, width - 1, 3);
    put_le(vp8x, height - 1, 3);
    put_chunk(body, "VP8X", vp8x);
    Bytes anim;
    put_le(anim, 0, 4);  // background colour
    put_le(anim, 0, 2);  // loop forever
    put_chunk(body, "ANIM", anim);
    for (const DecodedImage& frame : frames) {
        const Bytes still = webp_lossless_bytes(frame);
        // Also catches the empty result of a failed encode. The first 12 bytes are the still
        // file's own RIFF header, which must not be repeated inside a frame.
        if (still.size() < 12) return {};
        Bytes anmf;
        put_le(anmf, 0, 3);  // x / 2
        put_le(anmf, 0, 3);  // y / 2
        put_le(anmf, frame.width - 1, 3);
        put_le(anmf, frame.height - 1, 3);
        put_le(anmf, 100, 3);                                      // duration ms
        anmf.push_back(0);                                         // alpha-blend, no disposal
        anmf.insert(anmf.end(), still.begin() + 12, still.end());  // the VP8L chunk
        put_chunk(body, "ANMF", anmf);
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// --- any written file ------------------------------------------------------------

Rgba8 decode_rgba8(std::span<const std::uint8_t> bytes) {
    Rgba8 out;
    const bool jpeg_file = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    const bool png_file = bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
    // The format is told from the leading bytes alone. Anything that is neither JPEG nor PNG goes
    // to libwebp, which rejects what it does not know, so unknown data ends with zero size as
    // well.
    if (jpeg_file) {
        const auto jpeg = libjpeg_decode(bytes);
        if (!jpeg) return out;
        out.width = jpeg->width;
        out.height = jpeg->height;
        for (std::size_t i = 0; i < jpeg->pixels.size(); i += 3) {
            // JPEG has no alpha, so each pixel is given an opaque one. Gray files also arrive here
            // as three channels.
            out.pixels.insert(out.pixels.end(), {jpeg->pixels[i], jpeg->pixels[i + 1], jpeg->pixels[i + 2], 255});
        }
    } else if (png_file) {
        const LibpngImage png = decode_with_libpng(bytes);
        if (!png.ok) return out;
        out.width = png.width;
        out.height = png.height;
        // Keeps the high byte without rounding: 0x12FF becomes 0x12.
        for (std::uint16_t v : png.rgba16) out.pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        int w = 0, h = 0;
        std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
        if (rgba == nullptr) return out;
        out.width = static_cast<std::uint32_t>(w);
        out.height = static_cast<std::uint32_t>(h);
        out.pixels.assign(rgba, rgba + std::size_t{out.width} * out.height * 4);
        // The decoder's buffer belongs to libwebp's allocator and is released once the pixels are
        // copied.
        WebPFree(rgba);
    }
    return out;
}

}  // namespace pixlane::test
