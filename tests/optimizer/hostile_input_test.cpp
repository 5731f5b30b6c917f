// Hostile files through the whole program: absurd dimensions, thousands of
// frames, scans or chunks, compressed garbage, empty and cut-off files. Each
// one ends as its own failure with the decode text (or is kept, or replaced
// by a valid smaller file), the batch completes, and no original is damaged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>

#include "optimizer/decode/image_decoder.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using test::Bytes;
using test::concat;
using test::ScratchDir;

// --- hostile file makers ------------------------------------------------------

void put_be32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes cut(const Bytes& bytes, std::size_t keep) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type = 6) {
    Bytes data(13, 0);
    put_be32(data, 0, width);
    put_be32(data, 4, height);
    data[8] = 8;  // depth
    data[9] = colour_type;
    return test::png_chunk("IHDR", data);
}

Bytes zlib_compressed(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

// A PNG with the given header and an image data chunk of a few zero bytes.
Bytes header_only_png(const Bytes& header) {
    return concat(
        {kPngSignature, header, test::png_chunk("IDAT", zlib_compressed(Bytes(64, 0))), test::png_chunk("IEND", {})});
}

// zlib stream of `count` zero bytes, compressed a block at a time.
Bytes zlib_zeros(std::size_t count) {
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) return {};
    const Bytes block(1 << 20, 0);
    Bytes out;
    Bytes buffer(1 << 16);
    std::size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = std::min(left, block.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<Bytef*>(block.data());
        stream.avail_in = static_cast<uInt>(n);
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A valid RGBA image whose compressed data is spread over one IDAT chunk per
// byte, after thousands of text chunks.
Bytes chunk_storm_png(const DecodedImage& rgba) {
    Bytes raw;
    for (std::uint32_t y = 0; y < rgba.height; ++y) {
        raw.push_back(0);  // filter: none
        const auto row = rgba.pixels.begin() + static_cast<std::ptrdiff_t>(y * rgba.bytes_per_row());
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rgba.bytes_per_row()));
    }
    Bytes out = concat({kPngSignature, ihdr(rgba.width, rgba.height)});
    const Bytes text = {'k', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'};
    for (int i = 0; i < 3000; ++i) append(out, test::png_chunk("tEXt", text));
    for (const std::uint8_t byte : zlib_compressed(raw)) append(out, test::png_chunk("IDAT", Bytes{byte}));
    append(out, test::png_chunk("IEND", {}));
    return out;
}

// Inserts `chunk` right after the IHDR chunk of a PNG.
Bytes with_chunk_after_ihdr(const Bytes& png, const Bytes& chunk) {
    constexpr std::ptrdiff_t kAfterIhdr = 8 + 25;
    return concat({Bytes(png.begin(), png.begin() + kAfterIhdr), chunk, Bytes(png.begin() + kAfterIhdr, png.end())});
}

// A baseline JPEG whose frame header claims another size.
Bytes with_frame_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: height, then width, at +5
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    return {};
}

// A lossless WebP whose VP8L header claims width × height (1..16384).
Bytes with_vp8l_size(Bytes webp, std::uint32_t width, std::uint32_t height) {
    if (webp.size() < 25 || std::string(webp.begin() + 12, webp.begin() + 16) != "VP8L") return {};
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{webp[21 + std::size_t(i)]} << (8 * i);
    bits = (bits & ~0x0FFFFFFFu) | (width - 1) | ((height - 1) << 14);
    for (int i = 0; i < 4; ++i) webp[21 + std::size_t(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return webp;
}

Bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// A 16 × 16 GIF whose image data is random LZW codes in valid sub-blocks.
Bytes lzw_garbage_gif() {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 9, 9, 9, 1, 1, 1};
    out = concat({out, {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 2}});
    for (std::uint32_t block = 0; block < 3; ++block) {
        out.push_back(255);
        append(out, random_bytes(255, 7 + block));
    }
    append(out, {0, 0x3B});
    return out;
}

// A lossless WebP header for 16 × 16 followed by random bits.
Bytes vp8l_garbage_webp() {
    Bytes body = concat({{0x2F, 15, 0xC0, 3, 0}, random_bytes(400, 11)});  // width-1 = 15, height-1 = 15
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0};
    const auto put_le32 = [&](std::size_t at, std::size_t value) {
        for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put_le32(4, 12 + body.size());
    put_le32(16, body.size());
    return concat({out, body});
}

// --- the batch ------------------------------------------------------------------

enum class Ends {
    DecodeFailure,  // "画像decode失敗: {path}（reason）", original byte-identical
    Kept,           // OK without change
    Replaced,       // OK, a smaller file that decodes to the same size
};

struct HostileCase {
    std::string name;
    Bytes bytes;
    Ends ends;
    bool over_limit = false;  // refused from its header, before any pixel buffer exists
    std::uint32_t width = 0;  // of a replaced file
};

std::vector<HostileCase> hostile_cases() {
    const DecodedImage rgb = test::gradient_image(64, 48, ChannelLayout::Rgb);
    const DecodedImage rgba = test::gradient_image(40, 30, ChannelLayout::Rgba);
    const Bytes jpeg = test::jpeg_bytes(test::noise_image(64, 48, ChannelLayout::Rgb, 8, 1), 98);
    const Bytes png = test::png_bytes(rgba);
    const Bytes webp = test::webp_lossless_bytes(rgba);
    const std::vector<std::array<std::uint8_t, 3>> palette = {{0, 0, 0}, {250, 20, 20}, {20, 250, 20}, {9, 9, 250}};
    const test::GifFrame dot{0, 0, 1, 1, Bytes{1}, -1, false};
    const Bytes gif = test::gif_bytes(16, 16, palette, {test::GifFrame{0, 0, 16, 16, Bytes(256, 2), -1, false}});
    std::vector<test::GifFrame> dots;
    for (int i = 0; i < 5000; ++i)
        dots.push_back(test::GifFrame{i % 16, (i / 16) % 16, 1, 1, Bytes{std::uint8_t(i % 4)}, -1, false});

    std::vector<HostileCase> cases = {
        {"good.jpg", jpeg, Ends::Replaced, false, 64},
        // Dimensions no decoder may allocate for.
        {"sof_65500.jpg", with_frame_size(test::jpeg_bytes(rgb, 98), 65500, 65500), Ends::DecodeFailure, true},
        {"ihdr_2g.png", header_only_png(ihdr(0x7FFFFFFF, 0x7FFFFFFF)), Ends::DecodeFailure, true},
        {"screen_65535.gif", test::gif_bytes(65535, 65535, palette, {dot}), Ends::DecodeFailure, true},
        {"vp8l_16384.webp", with_vp8l_size(webp, 16384, 16384), Ends::DecodeFailure, true},
        // Pixels just within the limit, but the library's own buffers are not:
        // libpng's two rows of a one-row image, libwebp's 4 bytes per pixel.
        {"one_row.png", header_only_png(ihdr(0x1FFFFFFF, 1, 0)), Ends::DecodeFailure, true},
        {"vp8l_16384x8192.webp", with_vp8l_size(webp, 16384, 8192), Ends::DecodeFailure, true},
        // Only the first frame is read: thousands of frames cost nothing, and
        // the animation is kept.
        {"frames_5000.gif", test::gif_bytes(16, 16, palette, dots), Ends::Kept},
        // Every progressive scan is a pass over the image: their number is bounded.
        {"scans_1135.jpg", test::many_scan_jpeg_bytes(test::gradient_image(16, 16, ChannelLayout::Rgb), 5),
         Ends::DecodeFailure},
        {"lzw_garbage.gif", lzw_garbage_gif(), Ends::DecodeFailure},
        {"vp8l_garbage.webp", vp8l_garbage_webp(), Ends::DecodeFailure},
        // Thousands of chunks around a valid image: read through, re-encoded.
        {"chunk_storm.png", chunk_storm_png(rgba), Ends::Replaced, false, 40},
        // A text chunk inflating to 100 MiB: dropped at the chunk limit.
        {"ztxt_bomb.png",
         with_chunk_after_ihdr(png, test::png_chunk("zTXt", concat({{'b', 'o', 'm', 'b', 0, 0}, zlib_zeros(100u << 20)}))),
         Ends::Replaced, false, 40},
        // A chunk claiming 2 GiB in a small file.
        {"chunk_2g.png", [&] {
             Bytes chunk = test::png_chunk("tEXt", Bytes{'a', 0, 'b'});
             put_be32(chunk, 0, 0x7FFFFFF0);
             return with_chunk_after_ihdr(png, chunk);
         }(),
         Ends::DecodeFailure},
    };
    const std::pair<const char*, const Bytes*> formats[] = {{"jpg", &jpeg},
                                                            {"png", &png},
                                                            {"gif", &gif},
                                                            {"webp", &webp}};
    for (const auto& [ext, bytes] : formats) {
        cases.push_back({std::string("empty.") + ext, {}, Ends::DecodeFailure});
        cases.push_back({std::string("half.") + ext, cut(*bytes, bytes->size() / 2), Ends::DecodeFailure});
    }
    return cases;
}

std::vector<std::string> err_lines(const std::string& log) {
    std::vector<std::string> lines;
    const std::string prefix = "    ERR: ";
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const auto start = at + prefix.size();
        lines.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return lines;
}

TEST(HostileInput, EveryFileEndsOnItsOwnAndNoOriginalIsDamaged) {
    const std::vector<HostileCase> cases = hostile_cases();
    ScratchDir dir;
    std::size_t failures = 0;
    std::size_t kept = 0;
    for (const HostileCase& c : cases) {
        ASSERT_FALSE(c.bytes.empty() && !c.name.starts_with("empty.")) << c.name << ": fixture not built";
        test::write_bytes(dir / c.name, c.bytes);
        failures += c.ends == Ends::DecodeFailure;
        kept += c.ends == Ends::Kept;
    }

    // A time limit turns a hang into a reported timeout instead of a stuck test.
    const auto run = test::run_process(
        {PIXLANE_EXE, "-q", "high", "--threads", "2", "--per-file-timeout-sec", "120", dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // No file made the program take more memory than one image may.
    EXPECT_LT(run.peak_rss_kib, static_cast<long>(kDecodeLimitBytes / 1024));
    const std::string totals = "[Pixlane] 完了: 成功" + std::to_string(cases.size() - failures) + " / 失敗" +
                               std::to_string(failures) + " / 元保持" + std::to_string(kept) + " / 合計" +
                               std::to_string(cases.size()) + " / ";
    EXPECT_NE(run.err.find(totals), std::string::npos) << run.err;
    const std::vector<std::string> errors = err_lines(run.err);
    EXPECT_EQ(errors.size(), failures) << run.err;

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        const Bytes now = test::read_bytes(path);
        switch (c.ends) {
            case Ends::DecodeFailure:
                EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                        [&](const std::string& e) {
                                            return e.starts_with("画像decode失敗: " + path.string() + "（") &&
                                                   e.ends_with("）");
                                        }),
                          1);
                EXPECT_TRUE(now == c.bytes) << "original changed";
                break;
            case Ends::Kept: EXPECT_TRUE(now == c.bytes) << "original changed"; break;
            case Ends::Replaced: {
                EXPECT_LT(now.size(), c.bytes.size());
                const auto decoded = decode_image_file(path, *format_from_extension(path));
                ASSERT_TRUE(decoded.ok()) << decoded.error();
                EXPECT_EQ(decoded.value().image.width, c.width);
                break;
            }
        }
        if (c.over_limit) {
            // Refused from the header: the limit's own reason, not a failed allocation.
            const auto decoded = decode_image_bytes(c.bytes, *format_from_extension(path));
            ASSERT_FALSE(decoded.ok());
            EXPECT_TRUE(decoded.error().starts_with("画像が大きすぎる: ")) << decoded.error();
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

}  // namespace
}  // namespace pixlane
