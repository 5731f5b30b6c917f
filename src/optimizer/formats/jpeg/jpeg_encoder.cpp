// Baseline JPEG writing with libjpeg-turbo in the program's layout: SOI,
// APP0 (JFIF 1.02), [APP1 Exif], [APP2 ICC_PROFILE...], SOF0, DQT 0,
// [DQT 1], DHT x4 (x2 for gray), SOS, data, EOI; IJG-scaled Annex K
// quantization tables, Huffman tables made for the image. Gray images get
// one component; colour gets the chroma layout the image brings (4:4:4
// unless a JPEG source had less). The APP1 segment appears only for a
// carried EXIF block, the APP2 segments only for an input's profile of
// the output's colour space (RGB, or gray for a gray file).
//
// Optimal Huffman tables take two passes: libjpeg keeps every quantized
// coefficient (2 bytes each) until the symbol counts are known. That buffer
// is bounded with the pixels by the per-file decode limit; an image whose
// buffer would not fit (beyond some 60 megapixels at 4:4:4) is written in
// one pass with the standard tables instead.
//
// libjpeg writes its DQT segments before SOF0. The destination manager holds
// the bytes back until the SOS segment is complete, moves SOF0 in front of
// the first DQT, writes that header and then passes every later buffer
// straight to the file, so the entropy-coded data is libjpeg's own.
//
// libjpeg errors longjmp into compress(), which holds only trivial locals;
// all C++ objects live in the caller's frame or in the state.
#include "optimizer/formats/jpeg/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "optimizer/decode/image_decoder.h"
#include "optimizer/formats/icc_profile.h"
#include "optimizer/formats/jpeg/jpeg_segments.h"

namespace pixlane {
namespace {

constexpr std::size_t kOutputBufferBytes = 16 * 1024;
constexpr int kStripRows = 16;  // one MCU row at 4:2:0, two at 4:4:4
constexpr std::uint32_t kMaxDimension = 65535;
// An ICC profile travels in at most 255 APP2 segments of 65519 data bytes.
constexpr std::size_t kMaxIccBytes = 255u * 65519u;

struct JpegEncodeState {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    bool created = false;
    platform::WritableFile* out = nullptr;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> header;  // bytes held until SOS is complete
    bool header_written = false;
    std::string write_error;  // the system's text of a failed write
    char message[JMSG_LENGTH_MAX] = {};
};

JpegEncodeState& state_of(j_common_ptr cinfo) { return *static_cast<JpegEncodeState*>(cinfo->client_data); }

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    JpegEncodeState& state = state_of(cinfo);
    (*cinfo->err->format_message)(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

void on_output_message(j_common_ptr) {}

// Writes bytes to the file; false with state.write_error set on failure.
bool write_out(JpegEncodeState& state, std::span<const std::uint8_t> bytes) noexcept {
    try {
        const Status status = state.out->write(bytes);
        if (status) return true;
        state.write_error = status.error();
    } catch (...) {
        state.write_error = "out of memory";
    }
    return false;
}

// Takes `count` produced bytes: held while the header is incomplete, then
// the reordered header and everything after it go to the file.
bool take_bytes(JpegEncodeState& state, const std::uint8_t* data, std::size_t count) noexcept {
    if (state.header_written) return write_out(state, {data, count});
    try {
        state.header.insert(state.header.end(), data, data + count);
    } catch (...) {
        state.write_error = "out of memory";
        return false;
    }
    const auto header_end = complete_header_length(state.header);
    if (!header_end) return true;
    state.header_written = true;
    if (!move_frame_before_tables(std::span<std::uint8_t>(state.header.data(), *header_end))) {
        state.write_error = "unexpected header layout";  // never from libjpeg's writer
        return false;
    }
    return write_out(state, state.header);
}

void destination_init(j_compress_ptr cinfo) {
    JpegEncodeState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    state.destination.next_output_byte = state.buffer.data();
    state.destination.free_in_buffer = state.buffer.size();
}

boolean destination_empty(j_compress_ptr cinfo) {
    JpegEncodeState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    if (!take_bytes(state, state.buffer.data(), state.buffer.size())) ERREXIT(cinfo, JERR_FILE_WRITE);
    state.destination.next_output_byte = state.buffer.data();
    state.destination.free_in_buffer = state.buffer.size();
    return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
    JpegEncodeState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    const std::size_t used = state.buffer.size() - state.destination.free_in_buffer;
    if (!take_bytes(state, state.buffer.data(), used)) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (!state.header_written) {
        // Only reachable if libjpeg stopped before the scan header.
        state.header_written = true;
        if (!write_out(state, state.header)) ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

bool is_gray(const DecodedImage& image) {
    return image.layout == ChannelLayout::Gray || image.layout == ChannelLayout::GrayAlpha;
}

// Converts rows [first, first + count) to 8-bit gray (gray images) or RGB:
// gray copied to all three, alpha dropped unblended, 16-bit samples rounded.
// Kept out of line so its locals stay out of compress(), the frame libjpeg
// errors jump back to.
[[gnu::noinline]] void rows_8bit(const DecodedImage& image, std::uint32_t first, std::uint32_t count,
                                 std::uint8_t* out) noexcept {
    const unsigned channels = channel_count(image.layout);
    const unsigned kept = is_gray(image) ? 1u : 3u;
    const std::size_t samples = image.samples_per_row();
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint8_t* row = image.pixels.data() + std::size_t{first + r} * image.bytes_per_row();
        for (std::size_t s = 0; s < samples; s += channels) {
            for (unsigned c = 0; c < kept; ++c) {
                if (image.bit_depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, row + (s + c) * 2, 2);
                    *out++ = scale_16_to_8(v);
                } else {
                    *out++ = row[s + c];
                }
            }
        }
    }
}

// Bytes libjpeg's whole-image coefficient buffer takes: every component
// padded to whole MCUs, 64 two-byte coefficients per block.
std::uint64_t coefficient_bytes(std::uint32_t width, std::uint32_t height, int components, ChromaSubsampling chroma) {
    const std::uint64_t mcus_across = (width + 8u * chroma.across - 1) / (8u * chroma.across);
    const std::uint64_t mcus_down = (height + 8u * chroma.down - 1) / (8u * chroma.down);
    const std::uint64_t blocks_per_mcu = std::uint64_t{chroma.across} * chroma.down + (components - 1);
    return mcus_across * mcus_down * blocks_per_mcu * 64u * sizeof(JCOEF);
}

struct EncodeShape {
    bool gray = false;
    ChromaSubsampling chroma{};  // (1, 1) for gray
    bool optimize = true;        // two passes, tables made for the image
};

EncodeShape shape_of(const DecodedImage& image) {
    EncodeShape shape;
    shape.gray = is_gray(image);
    if (!shape.gray && (image.chroma.across == 2 || image.chroma.across == 1) &&
        (image.chroma.down == 2 || image.chroma.down == 1)) {
        shape.chroma = image.chroma;
    }
    const std::uint64_t coefficients = coefficient_bytes(image.width, image.height, shape.gray ? 1 : 3, shape.chroma);
    shape.optimize = image.pixels.size() + coefficients <= kDecodeLimitBytes;
    return shape;
}

bool compress(JpegEncodeState& state, const DecodedImage& image, const EncodeShape& shape, int quality,
              std::uint8_t* strip, const std::vector<std::uint8_t>& exif_app1, const JOCTET* icc, unsigned icc_length) {
    state.cinfo.err = jpeg_std_error(&state.error);
    state.error.error_exit = on_error_exit;
    state.error.output_message = on_output_message;
    state.cinfo.client_data = &state;
    if (setjmp(state.jump)) return false;

    state.created = true;
    jpeg_create_compress(&state.cinfo);
    jpeg_compress_struct& cinfo = state.cinfo;
    // The coefficient buffer was sized against this bound; set after
    // creation, so the JPEGMEM environment variable cannot lower it.
    cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeLimitBytes);
    state.destination.init_destination = destination_init;
    state.destination.empty_output_buffer = destination_empty;
    state.destination.term_destination = destination_term;
    cinfo.dest = &state.destination;

    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = shape.gray ? 1 : 3;
    cinfo.in_color_space = shape.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = c == 0 ? shape.chroma.across : 1;
        cinfo.comp_info[c].v_samp_factor = c == 0 ? shape.chroma.down : 1;
    }
    cinfo.optimize_coding = shape.optimize ? TRUE : FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // Right after start: APP1 and then the APP2 segments follow APP0, before
    // the tables, in the order readers expect.
    if (!exif_app1.empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif_app1.data(), static_cast<unsigned>(exif_app1.size()));
    }
    if (icc != nullptr) jpeg_write_icc_profile(&cinfo, icc, icc_length);

    const bool direct =
        (image.layout == ChannelLayout::Rgb || image.layout == ChannelLayout::Gray) && image.bit_depth == 8;
    const std::size_t strip_row_bytes = std::size_t{image.width} * static_cast<unsigned>(cinfo.input_components);
    JSAMPROW rows[kStripRows];
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t first = cinfo.next_scanline;
        const std::uint32_t count = std::min<std::uint32_t>(kStripRows, cinfo.image_height - first);
        if (!direct) rows_8bit(image, first, count, strip);
        for (std::uint32_t r = 0; r < count; ++r) {
            // libjpeg only reads the rows, but its API takes them non-const.
            rows[r] =
                direct ? const_cast<std::uint8_t*>(image.pixels.data()) + std::size_t{first + r} * image.bytes_per_row()
                       : strip + std::size_t{r} * strip_row_bytes;
        }
        std::uint32_t written = 0;
        while (written < count) written += jpeg_write_scanlines(&cinfo, rows + written, count - written);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

struct JpegStateGuard {
    JpegEncodeState& state;
    ~JpegStateGuard() {
        if (state.created) jpeg_destroy_compress(&state.cinfo);
    }
};

// The APP1 payload for a carried EXIF block: "Exif\0\0" and the block; none
// for no block or one too large for a segment.
std::vector<std::uint8_t> exif_segment(const std::vector<std::uint8_t>& exif) {
    static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.empty() || exif.size() > kMaxExifBytes) return {};
    std::vector<std::uint8_t> payload(std::begin(kPrefix), std::end(kPrefix));
    payload.insert(payload.end(), exif.begin(), exif.end());
    return payload;
}

Error encode_failure(const std::string& detail) { return Error{kJpegEncodeFailure + detail}; }

}  // namespace

Status encode_jpeg(const DecodedImage& image, int quality, platform::WritableFile& out) {
    if (image.width < 1 || image.height < 1 || image.width > kMaxDimension || image.height > kMaxDimension) {
        return encode_failure("Invalid image size (" + std::to_string(image.width) + " x " +
                              std::to_string(image.height) +
                              ") to encode as JPEG: width and height must be >= 1 and <= 65535");
    }
    if ((image.bit_depth != 8 && image.bit_depth != 16) ||
        image.pixels.size() < std::size_t{image.height} * image.bytes_per_row()) {
        return encode_failure("image buffer does not match its size");
    }
    try {
        auto state = std::make_unique<JpegEncodeState>();
        state->out = &out;
        state->buffer.resize(kOutputBufferBytes);
        state->header.reserve(kOutputBufferBytes * 2);
        const EncodeShape shape = shape_of(image);
        std::vector<std::uint8_t> strip(std::size_t{image.width} * (shape.gray ? 1 : 3) * kStripRows);
        // A gray file takes a gray profile, a colour file an RGB one.
        const bool fits = shape.gray ? fits_gray_output(image.icc_profile) : fits_rgb_output(image.icc_profile);
        const bool with_icc = fits && image.icc_profile.size() <= kMaxIccBytes;
        const std::vector<std::uint8_t> exif_app1 = exif_segment(image.exif);
        JpegStateGuard guard{*state};
        if (!compress(*state, image, shape, quality, strip.data(), exif_app1,
                      with_icc ? image.icc_profile.data() : nullptr,
                      with_icc ? static_cast<unsigned>(image.icc_profile.size()) : 0u)) {
            return encode_failure(state->write_error.empty() ? std::string(state->message) : state->write_error);
        }
        return Status::success();
    } catch (const std::bad_alloc&) {
        return encode_failure("out of memory");
    }
}

}  // namespace pixlane
