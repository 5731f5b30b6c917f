// JPEG decoding with libjpeg-turbo. Warnings are fatal (a truncated or
// corrupt file would otherwise "decode" with grey fill and be re-encoded over
// its original), progressive scans are bounded, and the pixel limit is
// checked before anything large is allocated.
//
// libjpeg reports errors by calling error_exit, which must not return; it
// longjmps back into the phase function that set the jump point. Those phase
// functions hold only trivial locals, and every C++ object lives in the
// caller's frame, so no destructor is skipped by the jump.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/exif_orientation.h"
#include "optimizer/decode/format_decoders.h"

namespace pixlane::decode_detail {
namespace {

struct JpegDecodeState {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    ByteReader* reader = nullptr;
    JOCTET fake_eoi[2] = {0xFF, JPEG_EOI};
    // libjpeg's message code of the failure, or our own reason for one it
    // did not report.
    int failure_code = 0;
    const char* failure_reason = nullptr;

    // A damaged ICC profile costs the profile only, not the image.
    bool tolerate_warnings = false;

    // Set by read_header.
    bool cmyk = false;
    bool adobe_inverted = false;
    std::uint8_t orientation = 1;
    std::span<const std::uint8_t> exif_app1;  // in libjpeg's saved markers
    JOCTET* icc = nullptr;                    // malloc'ed by libjpeg, freed by the guard
    unsigned icc_length = 0;
};

JpegDecodeState& state_of(j_common_ptr cinfo) { return *static_cast<JpegDecodeState*>(cinfo->client_data); }

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    JpegDecodeState& state = state_of(cinfo);
    state.failure_code = cinfo->err->msg_code;
    std::longjmp(state.jump, 1);
}

// Level -1 is a warning (corrupt data, premature end); any warning fails the file.
void on_emit_message(j_common_ptr cinfo, int msg_level) {
    if (msg_level >= 0) return;
    JpegDecodeState& state = state_of(cinfo);
    if (state.tolerate_warnings) return;
    state.failure_code = cinfo->err->msg_code;
    std::longjmp(state.jump, 1);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) {
        JpegDecodeState& state = state_of(cinfo);
        state.failure_reason = "スキャン数が多すぎる";
        std::longjmp(state.jump, 1);
    }
}

// --- source manager over the ByteReader (8 KiB buffer) -----------------

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
    JpegDecodeState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    const auto chunk = state.reader->next_chunk();
    if (chunk.empty()) {
        if (state.reader->failed()) ERREXIT(cinfo, JERR_FILE_READ);
        // Premature end: the warning fails the decode in on_emit_message.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        state.source.next_input_byte = state.fake_eoi;
        state.source.bytes_in_buffer = 2;
        return TRUE;
    }
    state.source.next_input_byte = chunk.data();
    state.source.bytes_in_buffer = chunk.size();
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& source = *cinfo->src;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > source.bytes_in_buffer) {
        remaining -= source.bytes_in_buffer;
        source.bytes_in_buffer = 0;
        (void)(*source.fill_input_buffer)(cinfo);
    }
    source.next_input_byte += remaining;
    source.bytes_in_buffer -= remaining;
}

void source_term(j_decompress_ptr) {}

// --- phases ----------------------------------------------------------------

// Creates the decompressor, reads the header and fixes the output colour
// space and dimensions. Returns false with the failure noted in state.
bool read_header(JpegDecodeState& state) {
    state.cinfo.err = jpeg_std_error(&state.error);
    state.error.error_exit = on_error_exit;
    state.error.emit_message = on_emit_message;
    state.error.output_message = on_output_message;
    state.cinfo.client_data = &state;
    if (setjmp(state.jump)) return false;

    state.created = true;
    jpeg_create_decompress(&state.cinfo);
    state.cinfo.client_data = &state;  // jpeg_create_decompress clears the struct

    state.source.init_source = source_init;
    state.source.fill_input_buffer = source_fill;
    state.source.skip_input_data = source_skip;
    state.source.resync_to_restart = jpeg_resync_to_restart;
    state.source.term_source = source_term;
    state.cinfo.src = &state.source;
    state.progress.progress_monitor = on_progress;
    state.cinfo.progress = &state.progress;

    // EXIF (orientation) and ICC segments are kept in memory while the
    // header is read; each is at most 64 KiB.
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&state.cinfo, TRUE);

    for (jpeg_saved_marker_ptr m = state.cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && is_exif_app1({m->data, m->data_length})) {
            state.orientation = exif_orientation({m->data, m->data_length});
            state.exif_app1 = {m->data, m->data_length};
            break;
        }
    }
    state.tolerate_warnings = true;
    if (!jpeg_read_icc_profile(&state.cinfo, &state.icc, &state.icc_length)) {
        state.icc = nullptr;
        state.icc_length = 0;
    }
    state.tolerate_warnings = false;
    switch (state.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: state.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK:
            // Decoded as CMYK and converted here; libjpeg has no CMYK to RGB.
            state.cinfo.out_color_space = JCS_CMYK;
            state.cmyk = true;
            // Adobe applications write CMYK inverted and say so with APP14.
            state.adobe_inverted = state.cinfo.saw_Adobe_marker != 0;
            break;
        default: state.cinfo.out_color_space = JCS_RGB; break;
    }
    jpeg_calc_output_dimensions(&state.cinfo);
    return true;
}

// The common chroma layout nearest to a YCbCr file's own that keeps at
// least its chroma resolution: per direction 2 when every chroma component
// has at most half the finest resolution, otherwise 1. 4:1:1 becomes 4:2:2;
// RGB, CMYK and YCCK files are (1, 1): their chroma is not stored apart.
ChromaSubsampling chroma_of(const jpeg_decompress_struct& cinfo) {
    if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) return {};
    int max_h = 1;
    int max_v = 1;
    for (int c = 0; c < 3; ++c) {
        max_h = std::max(max_h, cinfo.comp_info[c].h_samp_factor);
        max_v = std::max(max_v, cinfo.comp_info[c].v_samp_factor);
    }
    const auto step = [](int max, int chroma_a, int chroma_b) -> std::uint8_t {
        return max >= 2 * std::max(chroma_a, chroma_b) ? 2 : 1;
    };
    return {step(max_h, cinfo.comp_info[1].h_samp_factor, cinfo.comp_info[2].h_samp_factor),
            step(max_v, cinfo.comp_info[1].v_samp_factor, cinfo.comp_info[2].v_samp_factor)};
}

std::uint8_t ink_to_rgb(unsigned colour, unsigned black) {
    return static_cast<std::uint8_t>((colour * black + 127u) / 255u);
}

void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Work in "amount of light" terms: 255 - ink, which inverted files store directly.
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255u - c;
            m = 255u - m;
            y = 255u - y;
            k = 255u - k;
        }
        rgb[0] = ink_to_rgb(c, k);
        rgb[1] = ink_to_rgb(m, k);
        rgb[2] = ink_to_rgb(y, k);
    }
}

// Decodes every scanline into `pixels` (rows of `row_bytes`); CMYK rows pass
// through `cmyk_row` and are converted.
bool read_pixels(JpegDecodeState& state, std::uint8_t* pixels, std::size_t row_bytes, std::uint8_t* cmyk_row) {
    if (setjmp(state.jump)) return false;
    jpeg_start_decompress(&state.cinfo);
    while (state.cinfo.output_scanline < state.cinfo.output_height) {
        std::uint8_t* target = pixels + std::size_t{state.cinfo.output_scanline} * row_bytes;
        JSAMPROW row = state.cmyk ? cmyk_row : target;
        if (jpeg_read_scanlines(&state.cinfo, &row, 1) != 1) {
            state.failure_reason = decode_reason::kCorrupt;
            return false;
        }
        if (state.cmyk) cmyk_row_to_rgb(cmyk_row, target, state.cinfo.output_width, state.adobe_inverted);
    }
    jpeg_finish_decompress(&state.cinfo);
    return true;
}

// The reason for the failure noted in state, from libjpeg's message code.
Error failure_of(const JpegDecodeState& state, const DecodeLimits& limits) {
    if (state.failure_reason != nullptr) return Error{state.failure_reason};
    switch (state.failure_code) {
        case JWRN_JPEG_EOF:
        case JERR_INPUT_EOF:
        case JERR_INPUT_EMPTY: return Error{decode_reason::kTruncated};
        case JERR_FILE_READ: return Error{decode_reason::kReadFailed};
        case JERR_NO_SOI: return Error{decode_reason::kNotJpeg};
        case JERR_OUT_OF_MEMORY: return Error{decode_reason::kOutOfMemory};
        // Beyond libjpeg's largest dimension, or its whole-image buffers
        // beyond what the limit leaves (it has no backing store).
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
        case JERR_NO_BACKING_STORE:
            return over_limit_error(state.cinfo.image_width, state.cinfo.image_height, limits.max_image_bytes);
        case JERR_ARITH_NOTIMPL:
        case JERR_BAD_PRECISION:
        case JERR_CCIR601_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_SOF_UNSUPPORTED: return Error{decode_reason::kUnsupported};
        default: return Error{decode_reason::kCorrupt};
    }
}

struct JpegStateGuard {
    JpegDecodeState& state;
    ~JpegStateGuard() {
        if (state.created) jpeg_destroy_decompress(&state.cinfo);
        std::free(state.icc);
    }
};

}  // namespace

Result<DecodedFile> decode_jpeg(ByteReader& reader, const DecodeLimits& limits) {
    auto state = std::make_unique<JpegDecodeState>();
    state->reader = &reader;
    JpegStateGuard guard{*state};
    if (!read_header(*state)) return failure_of(*state, limits);

    const jpeg_decompress_struct& cinfo = state->cinfo;
    const unsigned channels = cinfo.out_color_space == JCS_GRAYSCALE ? 1u : 3u;
    const auto bytes =
        checked_image_bytes(cinfo.output_width, cinfo.output_height, channels, 1, limits.max_image_bytes);
    if (!bytes) return over_limit_error(cinfo.output_width, cinfo.output_height, limits.max_image_bytes);
    // Bound libjpeg's own large buffers (the whole-image coefficient arrays
    // of progressive files) by what the limit leaves after the pixels. Set
    // here, after creation, so the JPEGMEM environment variable cannot lift it.
    const std::uint64_t left = limits.max_image_bytes - *bytes;
    state->cinfo.mem->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(left, 1));

    DecodedFile out;
    out.orientation = state->orientation;
    out.exif = stored_exif(state->exif_app1);
    if (state->icc != nullptr) out.image.icc_profile.assign(state->icc, state->icc + state->icc_length);
    out.image.width = cinfo.output_width;
    out.image.height = cinfo.output_height;
    out.image.layout = channels == 1 ? ChannelLayout::Gray : ChannelLayout::Rgb;
    out.image.bit_depth = 8;
    out.image.chroma = chroma_of(cinfo);
    out.image.pixels.resize(static_cast<std::size_t>(*bytes));
    std::vector<std::uint8_t> cmyk_row(state->cmyk ? std::size_t{cinfo.output_width} * 4 : 0);

    if (!read_pixels(*state, out.image.pixels.data(), out.image.bytes_per_row(), cmyk_row.data())) {
        return failure_of(*state, limits);
    }
    return out;
}

}  // namespace pixlane::decode_detail
