// PNG decoding with libpng: palettes and low bit depths expanded, tRNS turned
// into alpha, 16-bit samples kept (native-endian), interlacing undone, every
// CRC error fatal, image data inflated with zlib's full window whatever the
// stream's header claims. Animation (an acTL chunk before the image data) is only
// noted: libpng itself reads the default image.
//
// libpng reports errors by longjmp to the jump point of the phase function;
// those hold only trivial locals and every C++ object lives in the caller.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/exif_orientation.h"
#include "optimizer/decode/format_decoders.h"

namespace pixlane::decode_detail {
namespace {

// Ancillary chunks (ICC profiles, text) are read whole; this bounds what
// one of them may make libpng allocate.
constexpr png_alloc_size_t kMaxChunkBytes = 64u * 1024 * 1024;

struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteReader* reader = nullptr;
    bool reading_header = true;
    bool animated = false;
    std::uint8_t orientation = 1;    // from the first eXIf chunk
    std::vector<std::uint8_t> exif;  // that chunk as DecodedFile keeps it
    bool exif_seen = false;
    const char* reason = nullptr;  // why decoding failed

    // Output of read_header.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    unsigned channels = 0;
    unsigned bit_depth = 0;
};

PngDecodeState& state_of(png_structp png) { return *static_cast<PngDecodeState*>(png_get_error_ptr(png)); }

bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The reason for one of libpng's errors. Its texts are fixed strings, some
// with the chunk's name in front ("IDAT: CRC error").
const char* reason_of(std::string_view text) {
    if (mentions(text, "CRC error")) return decode_reason::kBadCrc;
    if (mentions(text, "Not enough image data")) return decode_reason::kTruncated;
    if (mentions(text, "Not a PNG file") || mentions(text, "corrupted by ASCII conversion")) {
        return decode_reason::kNotPng;
    }
    if (mentions(text, "ut of memory") || mentions(text, "ut of Memory") || mentions(text, "nsufficient memory") ||
        mentions(text, "allocation failed")) {
        return decode_reason::kOutOfMemory;
    }
    if (mentions(text, "unhandled critical chunk") || mentions(text, "unknown critical chunk")) {
        return decode_reason::kUnsupported;
    }
    return decode_reason::kCorrupt;
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    PngDecodeState& state = state_of(png);
    // A reason on_read gave stays.
    if (state.reason == nullptr) state.reason = reason_of(text != nullptr ? text : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<PngDecodeState*>(png_get_io_ptr(png));
    if (state->reader->read(std::span<std::uint8_t>(data, length)) != length) {
        state->reason = state->reader->failed() ? decode_reason::kReadFailed : decode_reason::kTruncated;
        png_error(png, state->reason);
    }
}

int on_unknown_chunk(png_structp png, png_unknown_chunkp chunk) {
    auto* state = static_cast<PngDecodeState*>(png_get_user_chunk_ptr(png));
    if (state->reading_header && std::memcmp(chunk->name, "acTL", 4) == 0) state->animated = true;
    if (!state->exif_seen && std::memcmp(chunk->name, "eXIf", 4) == 0) {
        state->exif_seen = true;
        state->orientation = exif_orientation({chunk->data, chunk->size});
        // No exception may cross libpng's C frames; without memory for the
        // copy the block is simply not carried.
        try {
            state->exif = stored_exif({chunk->data, chunk->size});
        } catch (const std::bad_alloc&) {
            state->exif.clear();
        }
    }
    return 0;  // not handled: libpng discards it as usual
}

// Samples per pixel after our transformations, from the header alone.
unsigned output_channels(int colour_type, bool has_trns) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: return has_trns ? 2 : 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_PALETTE: return has_trns ? 4 : 3;
        default: return 4;
    }
}

// Reads the chunks before the image data and sets up the transformations.
// The row buffers libpng allocates come later, in start_image.
bool read_header(PngDecodeState& state) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, on_read);
    png_set_read_user_chunk_fn(state.png, &state, on_unknown_chunk);
    // The pixel limit is ours (in bytes); libpng's own width/height caps
    // would reject long thin images that fit it.
    png_set_user_limits(state.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(state.png, kMaxChunkBytes);
    // libpng allocates the declared length of these before reading them,
    // ignoring the limit above (a 60-byte file can ask for 2 GiB). Handled
    // as unknown chunks they go through the limit; decoding never needs them,
    // and the EXIF orientation is taken from eXIf in on_unknown_chunk.
    static constexpr char kUnlimitedChunks[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>(kUnlimitedChunks),
                                sizeof kUnlimitedChunks / 5);
    png_set_crc_action(state.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Some writers put a smaller window in the zlib header than their data
    // reaches back; zlib reads such a stream with its full window.
    png_set_option(state.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);

    png_read_info(state.png, state.info);
    state.reading_header = false;

    const int colour_type = png_get_color_type(state.png, state.info);
    const int depth = png_get_bit_depth(state.png, state.info);
    const bool has_trns = png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
    if (has_trns) png_set_tRNS_to_alpha(state.png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(state.png);
    (void)png_set_interlace_handling(state.png);

    state.width = png_get_image_width(state.png, state.info);
    state.height = png_get_image_height(state.png, state.info);
    state.channels = output_channels(colour_type, has_trns);
    state.bit_depth = depth == 16 ? 16 : 8;
    return true;
}

bool start_image(PngDecodeState& state) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_read_update_info(state.png, state.info);
    return true;
}

bool read_rows(PngDecodeState& state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_read_image(state.png, rows);
    // The chunks after the image data: a bad CRC or a missing IEND fails too.
    // An eXIf placed there still reaches on_unknown_chunk.
    png_read_end(state.png, state.info);
    return true;
}

// The EXIF orientation seen and the ICC profile libpng kept (it checks and
// inflates iCCP itself, within the chunk allocation limit).
void take_metadata(const PngDecodeState& state, DecodedFile& out) {
    out.orientation = state.orientation;
    out.exif = state.exif;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    if (png_get_iCCP(state.png, state.info, &name, &compression, &profile, &profile_length) != 0 &&
        profile != nullptr) {
        out.image.icc_profile.assign(profile, profile + profile_length);
    }
}

Error failure_of(const PngDecodeState& state) {
    return Error{state.reason != nullptr ? state.reason : decode_reason::kCorrupt};
}

struct PngStateGuard {
    PngDecodeState& state;
    ~PngStateGuard() {
        if (state.png != nullptr) png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    }
};

}  // namespace

Result<DecodedFile> decode_png(ByteReader& reader, const DecodeLimits& limits) {
    auto state = std::make_unique<PngDecodeState>();
    state->reader = &reader;
    PngStateGuard guard{*state};
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
    if (state->png == nullptr) return Error{decode_reason::kOutOfMemory};
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) return Error{decode_reason::kOutOfMemory};

    if (!read_header(*state)) return failure_of(*state);
    const unsigned sample_bytes = state->bit_depth / 8;
    const auto bytes =
        checked_image_bytes(state->width, state->height, state->channels, sample_bytes, limits.max_image_bytes);
    // libpng keeps a current and a previous row of its own (cleared, so
    // really in memory): for a very wide image of few rows they weigh as
    // much as the pixels.
    constexpr std::uint64_t kLibpngRows = 2;
    const auto with_rows = checked_image_bytes(state->width, std::uint64_t{state->height} + kLibpngRows,
                                               state->channels, sample_bytes, limits.max_image_bytes);
    if (!bytes || !with_rows) return over_limit_error(state->width, state->height, limits.max_image_bytes);
    if (!start_image(*state)) return failure_of(*state);

    DecodedFile out;
    out.animated = state->animated;
    DecodedImage& image = out.image;
    image.width = state->width;
    image.height = state->height;
    image.bit_depth = static_cast<std::uint8_t>(state->bit_depth);
    constexpr ChannelLayout kLayouts[] = {ChannelLayout::Gray, ChannelLayout::GrayAlpha, ChannelLayout::Rgb,
                                          ChannelLayout::Rgba};
    image.layout = kLayouts[state->channels - 1];
    if (png_get_channels(state->png, state->info) != state->channels ||
        png_get_rowbytes(state->png, state->info) != image.bytes_per_row()) {
        return Error{decode_reason::kUnsupported};
    }
    image.pixels.resize(static_cast<std::size_t>(*bytes));
    std::vector<png_bytep> rows(image.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = image.pixels.data() + y * image.bytes_per_row();
    if (!read_rows(*state, rows.data())) return failure_of(*state);
    take_metadata(*state, out);
    return out;
}

}  // namespace pixlane::decode_detail
