// GIF decoding: the first frame rendered onto the logical screen as 8-bit
// RGBA. Screen pixels the frame leaves uncovered and the transparent index
// are alpha 0; the parts of the frame outside the screen are dropped.
// Frames are counted only up to two: the second image descriptor is enough
// to know the file is animated, and nothing after it is read.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/format_decoders.h"
#include "optimizer/decode/gif_lzw_decoder.h"

namespace pixlane::decode_detail {
namespace {

Error truncated() { return Error{decode_reason::kTruncated}; }
Error damaged() { return Error{decode_reason::kCorrupt}; }

constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr int kNoTransparency = -1;

bool read_exact(ByteReader& reader, std::span<std::uint8_t> out) { return reader.read(out) == out.size(); }

std::uint32_t le16(const std::uint8_t* bytes) { return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8; }

struct ColourTable {
    std::array<std::uint8_t, 256 * 3> rgb{};
    unsigned count = 0;  // 0: the file gave none
};

// A table of 2^(size_field + 1) colours, as the packed fields give it.
Status read_colour_table(ByteReader& reader, unsigned size_field, ColourTable& table) {
    table.count = 2u << size_field;
    if (!read_exact(reader, std::span(table.rgb).first(table.count * 3))) return truncated();
    return Status::success();
}

// One sub-block into `block`: its length, 0 for the terminator.
Result<std::size_t> read_sub_block(ByteReader& reader, std::array<std::uint8_t, 255>& block) {
    std::uint8_t length = 0;
    if (!read_exact(reader, std::span(&length, 1))) return truncated();
    if (!read_exact(reader, std::span(block).first(length))) return truncated();
    return std::size_t{length};
}

struct LogicalScreen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ColourTable colours;
};

Result<LogicalScreen> read_header(ByteReader& reader) {
    std::array<std::uint8_t, 13> header{};
    const std::size_t got = reader.read(header);
    static constexpr std::uint8_t kSignature[] = {'G', 'I', 'F'};
    // The version ("87a", "89a") is not checked: readers take any.
    for (std::size_t i = 0; i < std::min<std::size_t>(got, 3); ++i) {
        if (header[i] != kSignature[i]) return Error{decode_reason::kNotGif};
    }
    if (got < header.size()) return truncated();
    LogicalScreen screen;
    screen.width = le16(&header[6]);
    screen.height = le16(&header[8]);
    const std::uint8_t packed = header[10];
    if ((packed & 0x80) != 0) {
        if (auto read = read_colour_table(reader, packed & 7u, screen.colours); !read) return Error{read.error()};
    }
    return screen;
}

// Reads an extension after its introducer; a graphic control extension sets
// the transparent index of the image that follows.
Status read_extension(ByteReader& reader, int& transparent_index) {
    std::uint8_t label = 0;
    if (!read_exact(reader, std::span(&label, 1))) return truncated();
    std::array<std::uint8_t, 255> block{};
    for (bool first = true;; first = false) {
        const auto length = read_sub_block(reader, block);
        if (!length) return Error{length.error()};
        if (length.value() == 0) return Status::success();
        if (first && label == kGraphicControlLabel && length.value() == 4) {
            transparent_index = (block[0] & 1) != 0 ? int{block[3]} : kNoTransparency;
        }
    }
}

struct FrameHeader {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    ColourTable local_colours;
};

// The image descriptor after its separator, with the local colour table.
Result<FrameHeader> read_frame_header(ByteReader& reader) {
    std::array<std::uint8_t, 9> descriptor{};
    if (!read_exact(reader, descriptor)) return truncated();
    FrameHeader frame;
    frame.left = le16(&descriptor[0]);
    frame.top = le16(&descriptor[2]);
    frame.width = le16(&descriptor[4]);
    frame.height = le16(&descriptor[6]);
    const std::uint8_t packed = descriptor[8];
    frame.interlaced = (packed & 0x40) != 0;
    if ((packed & 0x80) != 0) {
        if (auto read = read_colour_table(reader, packed & 7u, frame.local_colours); !read) {
            return Error{read.error()};
        }
    }
    return frame;
}

// Puts the frame's indices, in stream order, onto the canvas: rows in
// interlace order when the frame is interlaced, pixels off the canvas skipped.
class FramePainter {
public:
    FramePainter(DecodedImage& canvas, const FrameHeader& frame, const ColourTable& colours, int transparent_index)
        : canvas_(canvas), frame_(frame), colours_(colours), transparent_index_(transparent_index),
          remaining_(std::uint64_t(frame.width) * frame.height) {}

    bool complete() const { return remaining_ == 0; }

    void put(std::span<const std::uint16_t> indices) {
        for (const std::uint16_t index : indices) {
            if (remaining_ == 0) return;
            --remaining_;
            put_one(index);
            if (++x_ == frame_.width) {
                x_ = 0;
                next_row();
            }
        }
    }

private:
    void put_one(std::uint16_t index) {
        const std::uint64_t x = std::uint64_t(frame_.left) + x_;
        const std::uint64_t y = std::uint64_t(frame_.top) + y_;
        if (x >= canvas_.width || y >= canvas_.height) return;
        if (int{index} == transparent_index_) return;  // stays alpha 0
        std::uint8_t* out = canvas_.pixels.data() + (y * canvas_.width + x) * 4;
        if (index < colours_.count) {
            out[0] = colours_.rgb[index * 3u];
            out[1] = colours_.rgb[index * 3u + 1];
            out[2] = colours_.rgb[index * 3u + 2];
        } else {
            out[0] = out[1] = out[2] = 0;  // index past the table: black
        }
        out[3] = 255;
    }

    void next_row() {
        if (!frame_.interlaced) {
            ++y_;
            return;
        }
        // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        static constexpr std::uint32_t kPassStart[] = {0, 4, 2, 1};
        static constexpr std::uint32_t kPassStep[] = {8, 8, 4, 2};
        y_ += kPassStep[pass_];
        while (y_ >= frame_.height && pass_ < 3) y_ = kPassStart[++pass_];
    }

    DecodedImage& canvas_;
    const FrameHeader& frame_;
    const ColourTable& colours_;
    const int transparent_index_;
    std::uint64_t remaining_;
    std::uint32_t x_ = 0;
    std::uint32_t y_ = 0;
    unsigned pass_ = 0;
};

// Decodes the image data (code size and sub-blocks) onto the canvas. Data
// after the frame's last pixel is read past, unchecked, as other decoders do.
Status paint_frame(ByteReader& reader, FramePainter& painter) {
    std::uint8_t min_code_size = 0;
    if (!read_exact(reader, std::span(&min_code_size, 1))) return truncated();
    if (min_code_size < GifLzwDecoder::kMinCodeSizeLow || min_code_size > GifLzwDecoder::kMinCodeSizeHigh) {
        return damaged();
    }
    const auto lzw = std::make_unique<GifLzwDecoder>(min_code_size);
    bool codes_done = painter.complete();
    std::array<std::uint8_t, 255> block{};
    for (;;) {
        const auto length = read_sub_block(reader, block);
        if (!length) return Error{length.error()};
        if (length.value() == 0) break;
        if (codes_done) continue;
        lzw->give(std::span(block).first(length.value()));
        for (bool more = true; more;) {
            switch (lzw->next()) {
                case GifLzwDecoder::Step::String:
                    painter.put(lzw->string());
                    more = !painter.complete();
                    codes_done = !more;
                    break;
                case GifLzwDecoder::Step::NeedBytes: more = false; break;
                case GifLzwDecoder::Step::End: more = false; codes_done = true; break;
                case GifLzwDecoder::Step::Corrupt: return damaged();
            }
        }
    }
    // The end code or the end of the data before the last pixel.
    if (!painter.complete()) return truncated();
    return Status::success();
}

// The canvas is the logical screen. A screen without area (some writers put
// 0 × 0) gives way to the smallest one that holds the first frame.
std::pair<std::uint64_t, std::uint64_t> canvas_size(const LogicalScreen& screen, const FrameHeader& frame) {
    if (screen.width > 0 && screen.height > 0) return {screen.width, screen.height};
    return {std::uint64_t(frame.left) + frame.width, std::uint64_t(frame.top) + frame.height};
}

Status decode_first_frame(ByteReader& reader, const LogicalScreen& screen, int transparent_index,
                          const DecodeLimits& limits, DecodedImage& image) {
    auto frame = read_frame_header(reader);
    if (!frame) return Error{frame.error()};
    const auto [width, height] = canvas_size(screen, frame.value());
    if (width == 0 || height == 0) return Error{decode_reason::kNoImage};
    const auto bytes = checked_image_bytes(width, height, 4, 1, limits.max_image_bytes);
    if (!bytes) return over_limit_error(width, height, limits.max_image_bytes);
    // Every pixel of the frame is decoded, also those off the screen: the
    // frame is held to the limit of a picture of its size.
    const FrameHeader& header = frame.value();
    if (!checked_image_bytes(header.width, header.height, 4, 1, limits.max_image_bytes)) {
        return over_limit_error(header.width, header.height, limits.max_image_bytes);
    }
    const ColourTable& colours = header.local_colours.count > 0 ? header.local_colours : screen.colours;
    if (colours.count == 0) return damaged();

    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.layout = ChannelLayout::Rgba;
    image.bit_depth = 8;
    image.pixels.assign(static_cast<std::size_t>(*bytes), 0);
    FramePainter painter(image, header, colours, transparent_index);
    return paint_frame(reader, painter);
}

}  // namespace

Result<DecodedFile> decode_gif(ByteReader& reader, const DecodeLimits& limits) {
    auto screen = read_header(reader);
    if (!screen) return Error{screen.error()};

    DecodedFile out;
    int frames = 0;
    int transparent_index = kNoTransparency;
    while (frames < 2) {
        std::uint8_t record = 0;
        if (!read_exact(reader, std::span(&record, 1))) return truncated();
        if (record == kTrailer) break;
        if (record == kExtensionIntroducer) {
            if (auto read = read_extension(reader, transparent_index); !read) return Error{read.error()};
            continue;
        }
        if (record != kImageSeparator) return damaged();
        ++frames;
        if (frames > 1) {
            // Only its descriptor is read: that is enough to know the file is animated.
            if (auto second = read_frame_header(reader); !second) return Error{second.error()};
            break;
        }
        if (auto decoded = decode_first_frame(reader, screen.value(), transparent_index, limits, out.image);
            !decoded) {
            return Error{decoded.error()};
        }
        transparent_index = kNoTransparency;
    }
    if (frames == 0) return Error{decode_reason::kNoImage};
    out.animated = frames > 1;
    return out;
}

}  // namespace pixlane::decode_detail
