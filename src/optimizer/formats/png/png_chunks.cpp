/*
 * Reads a PNG datastream into its header, palette, transparency, joined image data and two chunk
 * lists, and writes a datastream from such parts. The parser walks the bytes once and checks a
 * chunk's framing, name and CRC before acting on its type. What a chunk may do depends on those
 * before it, so the walk carries a stage relative to the image data and flags for what it has
 * seen. Rules that need the finished lists, such as dropping default gamma, run after the walk.
 * The writer computes lengths and CRCs but does not check chunk order, which is up to its caller.
 */
#include "optimizer/formats/png/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "optimizer/decode/exif_orientation.h"
#include "optimizer/exif/tiff_block.h"
#include "optimizer/formats/png/chunk_walker.h"
#include "util/byte_fields.h"

namespace pixlane::png {
namespace {

// IDAT payload per chunk on output; decoders handle any split.
constexpr std::size_t kIdatChunkBytes = 1u << 30;

// Ancillary chunks that carry colour meaning or animation; every other
// ancillary chunk is dropped.
constexpr std::array<std::string_view, 9> kKeptAncillary = {"cICP", "iCCP", "sRGB", "gAMA", "cHRM",
                                                            "pHYs", "acTL", "fcTL", "fdAT"};

// The chunks that say how samples become colours. Decoders take the first of
// each type, and only before PLTE and the image data; elsewhere they ignore it.
constexpr std::array<std::string_view, 5> kColourChunks = {"cICP", "iCCP", "sRGB", "gAMA", "cHRM"};

bool is_colour_chunk(std::string_view type) {
    return std::find(kColourChunks.begin(), kColourChunks.end(), type) != kColourChunks.end();
}

// gAMA of 1/2.2 and cHRM of the sRGB primaries and white point (x and y
// times 100000), each within the rounding writers are seen to use. Without
// a profile they say what a decoder assumes anyway.
constexpr std::uint32_t kSrgbGamma = 45455;
// Either side of the value, so 45450 to 45460 pass and 45461 does not.
constexpr std::uint32_t kGammaRounding = 5;
constexpr std::array<std::uint32_t, 8> kSrgbChromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
// A difference of 0.001 in x or y: for the first value, 31170 to 31370 pass.
constexpr std::uint32_t kChromaticityRounding = 100;

Error damaged(std::string_view what) { return Error{"PNGデータ破損: " + std::string(what)}; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bit 5 of the first byte marks a chunk as ancillary, which for letters means lower case. The type
// must not be empty.
bool is_critical(std::string_view type) { return type[0] >= 'A' && type[0] <= 'Z'; }

// A type outside the enumerators would fall out of the switch and be refused.
bool valid_depth(PngColorType type, unsigned depth) {
    switch (type) {
        case PngColorType::Gray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case PngColorType::Palette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case PngColorType::Rgb:
        case PngColorType::GrayAlpha:
        case PngColorType::Rgba: return depth == 8 || depth == 16;
    }
    return false;
}

Result<PngHeader> parse_header(std::span<const std::uint8_t> d) {
    // The fixed offsets below, up to d[12], rely on this length.
    if (d.size() != 13) return damaged("IHDRの長さが不正");
    PngHeader h;
    h.width = be32_at(d, 0);
    h.height = be32_at(d, 4);
    h.bit_depth = d[8];
    const std::uint8_t type = d[9];
    if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength)
        return damaged("画像サイズが不正");
    // Checked on the raw byte before the cast, so the enum only ever holds one of its named
    // values.
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return damaged("カラータイプが不正");
    h.color_type = static_cast<PngColorType>(type);
    if (!valid_depth(h.color_type, h.bit_depth)) return damaged("ビット深度が不正");
    if (d[10] != 0 || d[11] != 0) return damaged("圧縮方式またはフィルタ方式が不正");
    if (d[12] > 1) return damaged("インターレース方式が不正");
    h.interlaced = d[12] == 1;
    return h;
}

// Gray holds one 16-bit sample and RGB three, hence 2 and 6 bytes. A palette image has one alpha
// byte per entry and may list fewer than the palette has: with a 12-byte PLTE (4 entries), 3 bytes
// pass and 5 are refused. The palette must already be stored in png.
Status check_trns(const ParsedPng& png, std::span<const std::uint8_t> d) {
    switch (png.header.color_type) {
        case PngColorType::Gray:
            if (d.size() != 2) return damaged("tRNSの長さが不正");
            break;
        case PngColorType::Rgb:
            if (d.size() != 6) return damaged("tRNSの長さが不正");
            break;
        case PngColorType::Palette:
            if (png.palette.empty()) return damaged("tRNSがPLTEより前にある");
            if (d.size() > png.palette.size() / 3) return damaged("tRNSの項目がパレットより多い");
            break;
        default: break;
    }
    return Status::success();
}

// The values are unsigned, so the smaller is taken from the larger; a plain a - b would wrap round
// when b is larger.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

bool is_srgb_gamma(std::span<const std::uint8_t> gama) {
    return gama.size() == 4 && distance(be32_at(gama, 0), kSrgbGamma) <= kGammaRounding;
}

bool is_srgb_chromaticities(std::span<const std::uint8_t> chrm) {
    // Eight 32-bit values; the length is settled first because the loop reads all of them.
    if (chrm.size() != 32) return false;
    for (std::size_t i = 0; i < kSrgbChromaticities.size(); ++i)
        if (distance(be32_at(chrm, 4 * i), kSrgbChromaticities[i]) > kChromaticityRounding) return false;
    return true;
}

// The pointer goes into the vector and holds only until the vector changes.
const PngChunk* find_chunk(const std::vector<PngChunk>& chunks, std::string_view type) {
    const auto it = std::find_if(chunks.begin(), chunks.end(), [&](const PngChunk& c) { return c.type == type; });
    return it == chunks.end() ? nullptr : &*it;
}

// gAMA and cHRM go when, without an ICC profile, they only restate sRGB
// (either may be missing); any other value changes how the image looks.
void drop_default_gamma_and_chromaticities(std::vector<PngChunk>& chunks) {
    if (find_chunk(chunks, "iCCP")) return;
    const PngChunk* gama = find_chunk(chunks, "gAMA");
    const PngChunk* chrm = find_chunk(chunks, "cHRM");
    // The two are judged as a pair: an sRGB gAMA stays when the cHRM beside it describes other
    // primaries. A missing chunk does not stand in the way of dropping the other.
    if ((gama && !is_srgb_gamma(gama->data)) || (chrm && !is_srgb_chromaticities(chrm->data))) return;
    std::erase_if(chunks, [](const PngChunk& c) { return c.type == "gAMA" || c.type == "cHRM"; });
}

// An eXIf chunk holding only the Orientation tag: the one tag that changes
// how the pixels are shown. Empty should the block fail to be written.
std::vector<std::uint8_t> orientation_only_block(std::uint8_t orientation) {
    exif::ExifSet set = exif::new_exif_set();
    // Type 3 is a 16-bit SHORT with count 1, its value given low byte first.
    exif::set_tag(set, exif::ExifTag{0x0112, exif::ExifGroup::Primary, 3, 1, {orientation, 0}});
    Result<std::vector<std::uint8_t>> block = exif::encode_tiff_block(set);
    return block ? std::move(block.value()) : std::vector<std::uint8_t>();
}

}  // namespace

bool is_kept_ancillary(std::string_view type) {
    return std::find(kKeptAncillary.begin(), kKeptAncillary.end(), type) != kKeptAncillary.end();
}

Result<ParsedPng> parse_png(std::span<const std::uint8_t> bytes, ExifChunk exif) {
    if (!has_png_signature(bytes)) return damaged("PNGシグネチャがない");
    ParsedPng png;
    std::size_t pos = kPngSignature.size();
    bool seen_header = false, seen_palette = false, seen_trns = false, seen_end = false, seen_exif = false;
    std::vector<std::string> seen_colour_chunks;
    enum class Stage { BeforeIdat, InIdat, AfterIdat } stage = Stage::BeforeIdat;

    // Only IEND or an error ends the loop. Bytes after IEND are not read, and a file that stops
    // before it fails in chunk_at.
    while (!seen_end) {
        const std::variant<ChunkAt, ChunkFault> read = chunk_at(bytes, pos);
        if (const ChunkFault* fault = std::get_if<ChunkFault>(&read)) {
            return damaged(*fault == ChunkFault::LengthTooLarge ? "チャンク長が不正" : "データが途中で切れている");
        }
        const ChunkAt& chunk = std::get<ChunkAt>(read);
        // Comes before the CRC check, whose message quotes the name, so only letters reach the
        // error text.
        if (!std::all_of(chunk.type.begin(), chunk.type.end(), is_letter)) return damaged("チャンク名が不正");
        const std::string type(chunk.type);
        const std::span<const std::uint8_t> data = chunk.data;
        if (!chunk.crc_matches()) return damaged(type + "チャンクのCRCが一致しない");
        pos = chunk.end;

        // The first chunk has to be IHDR, so every branch below can rely on png.header. A second
        // IHDR gets past this test and is refused further down.
        if (!seen_header) {
            if (type != "IHDR") return damaged("先頭がIHDRではない");
            Result<PngHeader> header = parse_header(data);
            if (!header) return Error{header.error()};
            png.header = header.value();
            seen_header = true;
            continue;
        }
        if (type == "IDAT") {
            if (stage == Stage::AfterIdat) return damaged("IDATが連続していない");
            // Later is too late, since PLTE after the image data is refused as well.
            if (png.header.color_type == PngColorType::Palette && !seen_palette)
                return damaged("パレット画像にPLTEがない");
            stage = Stage::InIdat;
            // Tested before the insert, so the joined data never grows past the limit, however
            // many chunks it is split into.
            if (png.idat.size() + data.size() > kMaxBufferBytes) return damaged("圧縮データが大きすぎる");
            png.idat.insert(png.idat.end(), data.begin(), data.end());
            continue;
        }
        // Any other chunk closes the run of IDATs, even one that is then dropped; another IDAT
        // after it is an error. Below this line the stage is never InIdat.
        if (stage == Stage::InIdat) stage = Stage::AfterIdat;
        if (type == "IEND") {
            seen_end = true;
        } else if (type == "IHDR") {
            return damaged("IHDRが重複している");
        } else if (type == "PLTE") {
            if (seen_palette) return damaged("PLTEが重複している");
            if (stage != Stage::BeforeIdat) return damaged("PLTEがIDATより後にある");
            if (png.header.color_type == PngColorType::Gray || png.header.color_type == PngColorType::GrayAlpha)
                return damaged("グレースケール画像にPLTEがある");
            if (data.empty() || data.size() % 3 != 0 || data.size() / 3 > 256) return damaged("PLTEの長さが不正");
            // At 2 bits an index reaches 3, so 4 entries (12 bytes) pass and 5 are refused. In RGB
            // images the palette is only a suggestion and is held just to the limit of 256.
            if (png.header.color_type == PngColorType::Palette &&
                data.size() / 3 > (std::size_t{1} << png.header.bit_depth))
                return damaged("PLTEの項目がビット深度を超える");
            seen_palette = true;
            png.palette.assign(data.begin(), data.end());
            png.before_idat.push_back({type, {data.begin(), data.end()}});
        } else if (type == "tRNS") {
            // Repeats and misplacement are errors even for images with alpha, where the chunk
            // itself is then skipped.
            if (seen_trns) return damaged("tRNSが重複している");
            if (stage != Stage::BeforeIdat) return damaged("tRNSがIDATより後にある");
            seen_trns = true;
            // Decoders ignore tRNS on images that have an alpha channel.
            if (png.header.color_type == PngColorType::GrayAlpha || png.header.color_type == PngColorType::Rgba)
                continue;
            if (Status s = check_trns(png, data); !s) return Error{s.error()};
            png.trns.assign(data.begin(), data.end());
            png.before_idat.push_back({type, {data.begin(), data.end()}});
        } else if (type == "eXIf") {
            if (!seen_exif) {
                if (exif == ExifChunk::Keep) {
                    // Only where it is written: before the image data.
                    if (stage == Stage::BeforeIdat) png.before_idat.push_back({type, {data.begin(), data.end()}});
                } else if (const std::uint8_t orientation = exif_orientation(data); orientation != 1) {
                    // The first eXIf is the one readers take, wherever it
                    // sits; its orientation goes before the image data,
                    // where the EXIF writer puts a block too.
                    std::vector<std::uint8_t> block = orientation_only_block(orientation);
                    if (!block.empty()) png.before_idat.push_back({type, std::move(block)});
                }
            }
            // Set even when the first eXIf added nothing, so a later one cannot take its place.
            seen_exif = true;
        } else if (is_colour_chunk(type)) {
            const bool first =
                std::find(seen_colour_chunks.begin(), seen_colour_chunks.end(), type) == seen_colour_chunks.end();
            seen_colour_chunks.push_back(type);
            // Where decoders use it; elsewhere it is ignored, and moving it
            // before the rebuilt PLTE would change how the image looks.
            if (!first || seen_palette || stage != Stage::BeforeIdat) continue;
            // Set only for a profile that is kept, not for a repeated or misplaced one.
            if (type == "iCCP") png.has_icc_profile = true;
            png.before_idat.push_back({type, {data.begin(), data.end()}});
        } else if (is_critical(type)) {
            // A decoder may not skip a critical chunk it does not know, so the image cannot be
            // carried over faithfully.
            return damaged("未知の必須チャンク " + type);
        } else if (is_kept_ancillary(type)) {
            if (type == "acTL") {
                // The animation control: 8 bytes, before the image data.
                if (data.size() != 8 || stage != Stage::BeforeIdat) return damaged("acTLが不正");
                png.animated = true;
            }
            // Colour chunks were taken by an earlier branch, so what arrives here is pHYs or an
            // animation chunk. The order within each list is that of the file.
            auto& list = stage == Stage::BeforeIdat ? png.before_idat : png.after_idat;
            list.push_back({type, {data.begin(), data.end()}});
        }
    }
    // Also catches a file whose IDAT chunks are all empty.
    if (png.idat.empty()) return damaged("IDATがない");
    // Waits for the whole walk because iCCP may come after gAMA or cHRM, and its presence decides
    // whether they stay.
    drop_default_gamma_and_chromaticities(png.before_idat);
    // acTL is accepted only before the image data, so without it any fcTL and fdAT collected after
    // the image belong to no animation and go too.
    if (!png.animated) {
        // A pHYs after the image data is out of place; decoders ignore it.
        png.after_idat.clear();
    }
    return png;
}

std::vector<std::uint8_t> write_png(const PngHeader& header, const std::vector<PngChunk>& before_idat,
                                    std::span<const std::uint8_t> zlib_stream,
                                    const std::vector<PngChunk>& after_idat) {
    // 25 is IHDR (13 bytes of data and 12 of length, type and CRC) and the next 12 is IEND. A
    // 100-byte stream with no other chunks gives 8 + 25 + 12 + 100 + 12 = 157. When the stream is
    // an exact multiple of the IDAT size this reserves 12 bytes too many, which does no harm.
    std::size_t total =
        kPngSignature.size() + 25 + 12 + zlib_stream.size() + 12 * (zlib_stream.size() / kIdatChunkBytes + 1);
    for (const auto& c : before_idat) total += 12 + c.data.size();
    for (const auto& c : after_idat) total += 12 + c.data.size();
    std::vector<std::uint8_t> out(kPngSignature.begin(), kPngSignature.end());
    out.reserve(total);

    auto put_chunk = [&out](std::string_view type, std::span<const std::uint8_t> data) {
        append_be32(out, static_cast<std::uint32_t>(data.size()));
        // The CRC covers type and data but not the length, so the start is taken after the length
        // is written.
        const std::size_t start = out.size();
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), data.begin(), data.end());
        append_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
    };

    std::vector<std::uint8_t> ihdr;
    append_be32(ihdr, header.width);
    append_be32(ihdr, header.height);
    ihdr.push_back(header.bit_depth);
    ihdr.push_back(static_cast<std::uint8_t>(header.color_type));
    // Compression and filter method, for which parse_header accepts only 0.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(header.interlaced ? 1 : 0);
    put_chunk("IHDR", ihdr);
    for (const auto& c : before_idat) put_chunk(c.type, c.data);
    std::size_t offset = 0;
    // Runs at least once, so an empty stream still gets one empty IDAT. A stream of 2^30 + 5 bytes
    // becomes a chunk of 2^30 and one of 5.
    do {
        const std::size_t n = std::min(kIdatChunkBytes, zlib_stream.size() - offset);
        put_chunk("IDAT", zlib_stream.subspan(offset, n));
        offset += n;
    } while (offset < zlib_stream.size());
    for (const auto& c : after_idat) put_chunk(c.type, c.data);
    put_chunk("IEND", {});
    return out;
}

}  // namespace pixlane::png
