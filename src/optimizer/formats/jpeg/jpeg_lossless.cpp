// libjpeg's coefficient transcoding: jpeg_read_coefficients fills one
// whole-image buffer of quantized coefficients, jpeg_write_coefficients
// writes them again with tables optimized over that buffer (its second
// pass is Huffman coding alone). The markers the file carries go into the
// output verbatim and in order, and libjpeg adds none of its own (no JFIF
// or Adobe segment beyond the saved ones), so every reader interprets the
// colours as it did before.
//
// libjpeg errors longjmp into the phase functions, which hold only trivial
// locals; every C++ object lives in the caller's frame or in the state.
#include "optimizer/formats/jpeg/jpeg_lossless.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "optimizer/decode/image_decoder.h"

namespace pixlane {
namespace {

struct TranscodeState {
    jpeg_decompress_struct source{};
    jpeg_compress_struct target{};
    jpeg_error_mgr source_error{};
    jpeg_error_mgr target_error{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool source_created = false;
    bool target_created = false;
    jvirt_barray_ptr* coefficients = nullptr;
    // jpeg_mem_dest's buffer of the current output, malloc'ed by libjpeg.
    unsigned char* written = nullptr;
    unsigned long written_size = 0;
};

TranscodeState& state_of(j_common_ptr cinfo) { return *static_cast<TranscodeState*>(cinfo->client_data); }

[[noreturn]] void on_error_exit(j_common_ptr cinfo) { std::longjmp(state_of(cinfo).jump, 1); }

// Level -1 is a warning (corrupt data, premature end): the rewrite stops.
void on_emit_message(j_common_ptr cinfo, int msg_level) {
    if (msg_level < 0) std::longjmp(state_of(cinfo).jump, 1);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
        std::longjmp(state_of(cinfo).jump, 1);
}

void set_errors(j_common_ptr cinfo, jpeg_error_mgr& error, TranscodeState& state) {
    cinfo->err = jpeg_std_error(&error);
    error.error_exit = on_error_exit;
    error.emit_message = on_emit_message;
    error.output_message = on_output_message;
    cinfo->client_data = &state;
}

// Reads the header, every marker segment and all coefficients.
bool read_source(TranscodeState& state, std::span<const std::uint8_t> jpeg) {
    set_errors(reinterpret_cast<j_common_ptr>(&state.source), state.source_error, state);
    if (setjmp(state.jump)) return false;
    state.source_created = true;
    jpeg_create_decompress(&state.source);
    state.source.client_data = &state;  // jpeg_create_decompress clears the struct
    state.progress.progress_monitor = on_progress;
    state.source.progress = &state.progress;
    // No backing store: beyond the limit the coefficient arrays fail to
    // allocate. Set after creation so JPEGMEM cannot lift it.
    state.source.mem->max_memory_to_use = static_cast<long>(kDecodeLimitBytes);
    jpeg_mem_src(&state.source, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_save_markers(&state.source, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&state.source, JPEG_APP0 + n, 0xFFFF);
    jpeg_read_header(&state.source, TRUE);
    state.coefficients = jpeg_read_coefficients(&state.source);
    return true;
}

// Writes the coefficients to a fresh memory buffer (progressive or one
// sequential scan), the saved markers first.
bool write_target(TranscodeState& state, bool progressive) {
    std::free(state.written);
    state.written = nullptr;
    state.written_size = 0;
    if (state.target_created) {
        jpeg_destroy_compress(&state.target);
        state.target_created = false;
    }
    set_errors(reinterpret_cast<j_common_ptr>(&state.target), state.target_error, state);
    if (setjmp(state.jump)) return false;
    state.target_created = true;
    jpeg_create_compress(&state.target);
    state.target.client_data = &state;
    jpeg_mem_dest(&state.target, &state.written, &state.written_size);
    jpeg_copy_critical_parameters(&state.source, &state.target);
    state.target.write_JFIF_header = FALSE;
    state.target.write_Adobe_marker = FALSE;
    state.target.arith_code = FALSE;
    state.target.optimize_coding = TRUE;
    state.target.restart_interval = 0;
    state.target.restart_in_rows = 0;
    if (progressive) jpeg_simple_progression(&state.target);
    jpeg_write_coefficients(&state.target, state.coefficients);
    for (jpeg_saved_marker_ptr m = state.source.marker_list; m != nullptr; m = m->next) {
        jpeg_write_marker(&state.target, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&state.target);
    return true;
}

struct TranscodeGuard {
    TranscodeState& state;
    ~TranscodeGuard() {
        if (state.target_created) jpeg_destroy_compress(&state.target);
        if (state.source_created) jpeg_destroy_decompress(&state.source);
        std::free(state.written);
    }
};

std::vector<std::uint8_t> taken(const TranscodeState& state) {
    return std::vector<std::uint8_t>(state.written, state.written + state.written_size);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> losslessly_rewritten_jpeg(std::span<const std::uint8_t> jpeg) {
    // libjpeg counts its input in unsigned long, 32 bits on Windows.
    if (jpeg.size() > std::numeric_limits<unsigned long>::max()) return std::nullopt;
    try {
        auto state = std::make_unique<TranscodeState>();
        TranscodeGuard guard{*state};
        if (!read_source(*state, jpeg)) return std::nullopt;
        const bool progressive = state->source.progressive_mode != 0;
        if (!write_target(*state, false)) return std::nullopt;
        std::vector<std::uint8_t> best = taken(*state);
        // Progression usually pays on large photographs, not always on
        // small or flat ones: a progressive source keeps the smaller form.
        if (progressive && write_target(*state, true) && state->written_size < best.size()) best = taken(*state);
        return best;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace pixlane
