// GIF decoding with giflib: the first frame rendered onto the logical screen
// as 8-bit RGBA (transparent index and pixels outside the frame alpha 0).
// Frames are counted only up to two: the second image descriptor is enough
// to know the file is animated, and nothing after it is read.
#include <gif_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "optimizer/decode/format_decoders.h"

namespace pixlane::decode_detail {
namespace {

// giflib's input callback; the ByteReader given to DGifOpen comes back as UserData. A short count,
// at the end of the data or after a read error, makes giflib report a failed read.
int on_read(GifFileType* gif, GifByteType* data, int length) {
    auto* reader = static_cast<ByteReader*>(gif->UserData);
    if (length <= 0) return 0;
    return static_cast<int>(reader->read(std::span<std::uint8_t>(data, static_cast<std::size_t>(length))));
}

Error gif_error(int code) {
    const char* text = GifErrorString(code);
    // giflib returns null for codes it has no text for; the number is shown then.
    return Error{text != nullptr ? text : "GIF error " + std::to_string(code)};
}

// Closes the handle on every return path of decode_gif. A failed open leaves null and nothing to
// close.
struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        int ignored = 0;
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
};

// Reads an extension record; keeps the transparent index of a graphic
// control extension.
bool read_extension(GifFileType* gif, int& transparent_index) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        // block[0] is the length byte and the data follows it. A control block without the
        // transparency flag yields NO_TRANSPARENT_COLOR, so it also clears an index set by an
        // earlier one.
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent_index = gcb.TransparentColor;
    }
    // The remaining sub-blocks must be read up to the terminator, where block becomes null, before
    // the next record can be read.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

// Decodes the current image's rows into `canvas` (RGBA, `canvas_width` wide).
Result<bool> render_frame(GifFileType* gif, std::vector<std::uint8_t>& canvas, std::size_t canvas_width,
                          int transparent_index) {
    const GifImageDesc& desc = gif->Image;
    // A frame's own table takes precedence over the file's global one.
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) return Error{"GIF frame has no colour table"};
    const auto width = static_cast<std::size_t>(desc.Width);
    std::vector<GifPixelType> line(width);
    // Interlaced frames store rows in four passes.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    // For 10 rows the passes give 0 and 8, then 4, then 2 and 6, then the odd rows. A pass whose
    // start lies past the last row does nothing.
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int y = start; y < desc.Height; y += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
            // The frame sits at its offset on the canvas: Left 2, Top 1 and y 0 on a canvas 10
            // wide start at byte (1 * 10 + 2) * 4 = 48.
            std::uint8_t* out = canvas.data() + (std::size_t(desc.Top + y) * canvas_width + std::size_t(desc.Left)) * 4;
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                const int index = line[x];
                if (index == transparent_index) continue;  // stays alpha 0
                if (index < colours->ColorCount) {
                    const GifColorType& c = colours->Colors[index];
                    out[0] = c.Red;
                    out[1] = c.Green;
                    out[2] = c.Blue;
                } else {
                    out[0] = out[1] = out[2] = 0;  // index past the table: black
                }
                out[3] = 255;
            }
        }
    }
    return true;
}

}  // namespace

// Reads records until the terminator or the second image. An extension can only update the
// transparent index for the image that follows; the first image sizes the canvas and is rendered
// at once.
Result<DecodedFile> decode_gif(ByteReader& reader, const DecodeLimits& limits) {
    int open_error = 0;
    GifCloser closer{DGifOpen(&reader, on_read, &open_error)};
    GifFileType* gif = closer.gif;
    if (gif == nullptr) return gif_error(open_error);

    DecodedFile out;
    int frames = 0;
    int transparent_index = NO_TRANSPARENT_COLOR;
    while (frames < 2) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        // This also runs after the first frame, so a file cut off before its terminator or second
        // image fails although a frame was rendered.
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_error(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            if (!read_extension(gif, transparent_index)) return gif_error(gif->Error);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) return Error{"unexpected GIF record"};
        if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
        ++frames;
        if (frames > 1) break;

        const GifImageDesc& desc = gif->Image;
        // Negative values must be ruled out before the casts below, which would turn them into
        // huge unsigned ones.
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return Error{"empty GIF frame"};
        // A first frame larger than the logical screen enlarges the canvas
        // rather than losing pixels.
        const auto canvas_width =
            std::max<std::uint64_t>(std::uint64_t(gif->SWidth), std::uint64_t(desc.Left) + std::uint64_t(desc.Width));
        // A screen 100 high with a frame 80 high at Top 40 gives a canvas 120 high.
        const auto canvas_height =
            std::max<std::uint64_t>(std::uint64_t(gif->SHeight), std::uint64_t(desc.Top) + std::uint64_t(desc.Height));
        const auto bytes = checked_image_bytes(canvas_width, canvas_height, 4, 1, limits.max_image_bytes);
        if (!bytes) return over_limit_error(canvas_width, canvas_height, limits.max_image_bytes);
        out.image.width = static_cast<std::uint32_t>(canvas_width);
        out.image.height = static_cast<std::uint32_t>(canvas_height);
        out.image.layout = ChannelLayout::Rgba;
        out.image.bit_depth = 8;
        // render_frame relies on this zero fill: the pixels it skips or never reaches stay
        // transparent.
        out.image.pixels.assign(static_cast<std::size_t>(*bytes), 0);
        auto rendered = render_frame(gif, out.image.pixels, out.image.width, transparent_index);
        if (!rendered) return Error{rendered.error()};
        transparent_index = NO_TRANSPARENT_COLOR;
    }
    if (frames == 0) return Error{"GIF holds no image"};
    out.animated = frames > 1;
    return out;
}

}  // namespace pixlane::decode_detail
