// Test helpers shared by the codec tests: generated rasters, files written
// with the system libraries (libpng, libjpeg, giflib, libwebp) and an
// independent libjpeg decode for checking what we wrote.
// Writers return the encoded bytes; an empty result means the library failed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/decoded_image.h"
#include "support/buffers.h"
#include "support/scratch_dir.h"

namespace pixlane::test {

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_bytes(const std::filesystem::path& path);

// --- rasters --------------------------------------------------------------

// Smooth ramps per channel (alpha ramps too), so lossy codecs stay close.
DecodedImage gradient_image(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                            std::uint8_t bit_depth = 8);

// Deterministic pseudo-random samples over the full range.
DecodedImage noise_image(std::uint32_t width, std::uint32_t height, ChannelLayout layout, std::uint8_t bit_depth,
                         std::uint32_t seed);

// Sample `channel` of pixel (x, y) as an integer (8- or 16-bit image).
unsigned sample_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y, unsigned channel);

// --- PNG (libpng) ----------------------------------------------------------

// Gray, gray+alpha, RGB or RGBA at 8 or 16 bits, as the image holds them.
Bytes png_bytes(const DecodedImage& image, bool interlaced = false);

// An indexed PNG: palette entries (alpha < 255 becomes a tRNS chunk),
// one index per pixel, written at `bit_depth` 1, 2, 4 or 8.
Bytes indexed_png_bytes(std::uint32_t width, std::uint32_t height,
                        const std::vector<std::array<std::uint8_t, 4>>& palette,
                        const std::vector<std::uint8_t>& indices, int bit_depth);

// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);

// An 8-bit gray image whose lower half repeats its upper half (noise), and
// that image as a PNG whose zlib header claims the smallest window (256
// bytes) while its data reaches back across half the image: libpng refuses
// it unless told to use the full window.
DecodedImage short_window_source(std::uint32_t width, std::uint32_t height);
Bytes png_with_short_claimed_window(std::uint32_t width, std::uint32_t height);

// --- JPEG (libjpeg) --------------------------------------------------------

// An 8-bit gray or RGB image as a JPEG (4:2:0 for colour, libjpeg defaults).
Bytes jpeg_bytes(const DecodedImage& image, int quality, bool progressive = false);

// libjpeg's own baseline file of an 8-bit RGB image with optimized Huffman
// tables in the given chroma layout (its default segment order), for
// comparing another writer's entropy-coded data.
Bytes jpeg_reference_bytes(const DecodedImage& image, int quality, ChromaSubsampling chroma);

// How a JPEG source made by libjpeg is stored.
struct JpegSourceForm {
    // Luma sampling factors; both chroma components are 1 x 1. Colour only.
    int luma_across = 2;
    int luma_down = 2;
    bool progressive = false;
    bool arithmetic = false;
    unsigned restart_rows = 0;  // a restart marker every this many MCU rows
    bool optimized = false;     // Huffman tables made for the image
};

// An 8-bit gray or RGB image as a JPEG stored as `form` says.
Bytes jpeg_source_bytes(const DecodedImage& image, int quality, const JpegSourceForm& form);

// A progressive JPEG of an 8-bit RGB image with one scan per AC coefficient
// per component, each followed by `refinements` successive-approximation
// scans: 1 + 3 × 63 × (1 + refinements) scans in all (refinements 0..9).
Bytes many_scan_jpeg_bytes(const DecodedImage& image, int refinements);

enum class CmykStorage {
    Plain,      // CMYK as ink amounts, no Adobe marker
    AdobeCmyk,  // inverted CMYK with an Adobe APP14 marker (transform 0)
    AdobeYcck,  // inverted CMYK stored as YCCK (transform 2)
};

// `samples`: 4 bytes per pixel, stored exactly as given (inverted for the Adobe kinds).
Bytes cmyk_jpeg_bytes(std::uint32_t width, std::uint32_t height, const Bytes& samples, CmykStorage storage);

struct LibjpegImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;  // as stored in the file
    Bytes pixels;        // RGB, or YCbCr when asked for; CMYK as stored for CMYK and YCCK files
};

// Decodes with libjpeg on its own; none when libjpeg reports an error.
std::optional<LibjpegImage> libjpeg_decode(std::span<const std::uint8_t> bytes, bool ycbcr = false);

// Decodes with stb_image, a JPEG decoder that shares no code with libjpeg
// (Huffman-coded baseline and progressive files, gray or YCbCr), to RGB;
// none when it refuses the file.
std::optional<LibjpegImage> stb_decode(std::span<const std::uint8_t> bytes);

struct JpegSegment {
    std::uint8_t marker = 0;
    Bytes payload;  // after the length field
};

// SOI, then every segment up to and including SOS (SOI has an empty payload).
std::vector<JpegSegment> jpeg_header_segments(std::span<const std::uint8_t> bytes);

// --- GIF (giflib) ----------------------------------------------------------

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    Bytes indices;  // width × height
    int transparent_index = -1;
    bool interlaced = false;
};

Bytes gif_bytes(int screen_width, int screen_height, const std::vector<std::array<std::uint8_t, 3>>& palette,
                const std::vector<GifFrame>& frames);

// --- WebP (libwebp) --------------------------------------------------------

// Lossless WebP of an 8-bit RGB or RGBA image, at libwebp's quickest effort
// (larger than what the product writes).
Bytes webp_lossless_bytes(const DecodedImage& image);

// Lossy WebP (VP8) of an 8-bit RGB or RGBA image at `quality` 0-100.
Bytes webp_lossy_bytes(const DecodedImage& image, float quality);

// An animated WebP (VP8X + ANIM + one ANMF per frame) assembled by hand from
// lossless frames; all frames 8-bit RGBA of the same size.
Bytes animated_webp_bytes(const std::vector<DecodedImage>& frames);

// --- any written file --------------------------------------------------------

struct Rgba8 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;
};

// A JPEG, PNG or WebP file decoded by the system library (libjpeg, libpng,
// libwebp) as 8-bit RGBA; zero size when the library rejects it.
Rgba8 decode_rgba8(std::span<const std::uint8_t> bytes);

}  // namespace pixlane::test
