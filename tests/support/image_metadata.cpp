/*
 * Builds metadata blocks byte by byte, splices them into JPEG, PNG and WebP files, and reads ICC
 * profiles back through the image libraries. The put helpers append to a growing buffer; the tag
 * builders use them to make payloads, which icc_profile lays out behind a header and an offset
 * table. The splicing functions leave their input untouched and return a new file. The readers
 * give no value both when a file has no profile and when the library cannot parse it.
 */
#include "support/image_metadata.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <jpeglib.h>
#include <png.h>
#include <webp/demux.h>
#include <zlib.h>

#include "support/png_testing.h"

namespace pixlane::test {
namespace {

// Appends the low `bytes` bytes, most significant first: 0x0102 with 2 gives 01 02. Higher bits
// are dropped, and `bytes` must not exceed 4, the width of v.
void put_be(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Byte loops rather than vector::insert: GCC 12 misreads inserts into small
// fresh vectors as overflows.
void put_text(Bytes& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
}
void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) out.push_back(b);
}
void pad4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}
// Signed 16.16 fixed point. The cast truncates toward zero, so half is added away from zero first:
// -0.0011 * 65536 is -72.09, less 0.5 is -72.59, cut to -72 and stored as 0xFFFFFFB8. Going
// through int32_t matters because casting a negative double straight to unsigned is undefined.
std::uint32_t s15f16(double v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)));
}

Bytes xyz_tag(double x, double y, double z) {
    Bytes t;
    put_text(t, "XYZ ");
    put_be(t, 0, 4);
    put_be(t, s15f16(x), 4);
    put_be(t, s15f16(y), 4);
    put_be(t, s15f16(z), 4);
    return t;
}

// A curve count of 1 means a single gamma in unsigned 8.8 fixed point instead of a table: 2.2 *
// 256 + 0.5 = 563.7, stored as 563, or about 2.199.
Bytes gamma_tag(double gamma) {
    Bytes t;
    put_text(t, "curv");
    put_be(t, 0, 4);
    put_be(t, 1, 4);
    put_be(t, static_cast<std::uint32_t>(gamma * 256.0 + 0.5), 2);
    return t;
}

// textDescriptionType of ICC v2: ASCII, an empty Unicode and ScriptCode part.
Bytes desc_tag(std::string_view name) {
    Bytes t;
    put_text(t, "desc");
    put_be(t, 0, 4);
    // The ASCII count includes the closing zero byte.
    put_be(t, static_cast<std::uint32_t>(name.size() + 1), 4);
    put_text(t, name);
    t.push_back(0);
    put_be(t, 0, 4);  // Unicode language
    put_be(t, 0, 4);  // Unicode count
    put_be(t, 0, 2);  // ScriptCode code
    t.push_back(0);   // ScriptCode count
    // The ScriptCode text field is 67 bytes long even when its count is 0.
    t.insert(t.end(), 67, 0);
    return t;
}

Bytes text_tag(std::string_view text) {
    Bytes t;
    put_text(t, "text");
    put_be(t, 0, 4);
    put_text(t, text);
    t.push_back(0);
    return t;
}

// The signature must have exactly four characters, as the table entry is written without padding
// or cutting it.
struct Tag {
    const char* signature;
    Bytes data;
};

// Offsets in the table count from the start of the profile, so the table and the data are built
// side by side and joined at the end. `colour_space` must be four characters, or every later
// header field shifts.
Bytes icc_profile(const char* colour_space, const std::vector<Tag>& tags) {
    Bytes header;
    put_be(header, 0, 4);  // size, patched below
    put_be(header, 0, 4);  // CMM
    put_be(header, 0x02100000, 4);
    put_text(header, "mntr");
    put_text(header, colour_space);
    put_text(header, "XYZ ");
    for (std::uint32_t v : {2026u, 12u, 14u, 0u, 0u, 0u}) put_be(header, v, 2);
    put_text(header, "acsp");
    // The fields so far take 40 bytes; zeros up to 64 put the rendering intent at its fixed place.
    header.resize(64, 0);           // platform, flags, device, attributes
    put_be(header, 0, 4);           // perceptual intent
    put_be(header, 0x0000F6D6, 4);  // D50
    put_be(header, 0x00010000, 4);
    put_be(header, 0x0000D32D, 4);
    header.resize(128, 0);

    Bytes table;
    put_be(table, static_cast<std::uint32_t>(tags.size()), 4);
    Bytes data;
    // Header, tag count and 12 bytes per entry: with four tags the data starts at 128 + 4 + 48 =
    // 180. This is a multiple of four for any number of tags.
    const std::size_t data_start = 128 + 4 + 12 * tags.size();
    for (const Tag& tag : tags) {
        put_text(table, tag.signature);
        put_be(table, static_cast<std::uint32_t>(data_start + data.size()), 4);
        // The size leaves out the padding added below, while the next tag's offset includes it, so
        // each tag starts on a four-byte boundary.
        put_be(table, static_cast<std::uint32_t>(tag.data.size()), 4);
        data.insert(data.end(), tag.data.begin(), tag.data.end());
        pad4(data);
    }
    Bytes profile = header;
    profile.insert(profile.end(), table.begin(), table.end());
    profile.insert(profile.end(), data.begin(), data.end());
    const auto size = static_cast<std::uint32_t>(profile.size());
    for (int i = 0; i < 4; ++i) profile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return profile;
}

Bytes zlib_bytes(std::span<const std::uint8_t> data) {
    // The worst-case size going into compress2, which replaces it with the number of bytes
    // written; hence the resize afterwards.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) return {};
    out.resize(length);
    return out;
}

// The length field holds the size without padding: 5 data bytes give a length of 5 but take 8 + 5
// + 1 = 14 bytes.
void put_riff_chunk(Bytes& out, std::string_view tag, std::span<const std::uint8_t> data) {
    put_text(out, tag);
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
}

}  // namespace

// Offsets count from the first byte of the block. Header 8, entry count 2, three entries of 12 and
// the next-IFD field 4 put the Software text at 50; another entry would move it by 12. The
// orientation is written unchecked, so values outside 1 to 8 can be made too.
Bytes exif_tiff(std::uint16_t orientation, bool big_endian) {
    Bytes out;
    auto u16 = [&](std::uint32_t v) { big_endian ? put_be(out, v, 2) : put_le(out, v, 2); };
    auto u32 = [&](std::uint32_t v) { big_endian ? put_be(out, v, 4) : put_le(out, v, 4); };
    put_text(out, big_endian ? "MM" : "II");
    u16(42);
    u32(8);
    u16(3);       // entries
    u16(0x0100);  // ImageWidth, LONG 1
    u16(4);
    u32(1);
    u32(48);
    u16(0x0112);  // Orientation, SHORT 1
    u16(3);
    u32(1);
    u16(orientation);
    // A SHORT fills the first two bytes of the four-byte value field in either byte order; this
    // fills the rest.
    u16(0);
    u16(0x0131);  // Software, ASCII 8 at offset 50
    u16(2);
    u32(8);
    u32(50);
    u32(0);  // no next IFD
    put_text(out, "pixlane");
    out.push_back(0);
    return out;
}

// The three colour columns add up to the white point, as a matrix profile needs for full red,
// green and blue to give white: for X, 0.5151 + 0.2920 + 0.1571 = 0.9642.
Bytes rgb_icc_profile() {
    return icc_profile("RGB ", {{"desc", desc_tag("Display P3 (test)")},
                                {"wtpt", xyz_tag(0.9642, 1.0, 0.8249)},
                                {"rXYZ", xyz_tag(0.5151, 0.2412, -0.0011)},
                                {"gXYZ", xyz_tag(0.2920, 0.6922, 0.0419)},
                                {"bXYZ", xyz_tag(0.1571, 0.0666, 0.7841)},
                                {"rTRC", gamma_tag(2.2)},
                                {"gTRC", gamma_tag(2.2)},
                                {"bTRC", gamma_tag(2.2)},
                                {"cprt", text_tag("No copyright, use freely")}});
}

Bytes gray_icc_profile() {
    return icc_profile("GRAY", {{"desc", desc_tag("Gray gamma 2.2 (test)")},
                                {"wtpt", xyz_tag(0.9642, 1.0, 0.8249)},
                                {"kTRC", gamma_tag(2.2)},
                                {"cprt", text_tag("No copyright, use freely")}});
}

Bytes with_jpeg_segment(std::span<const std::uint8_t> jpeg, std::uint8_t marker,
                        std::span<const std::uint8_t> payload) {
    std::size_t at = 2;
    // The APP0 length counts its own two bytes but not the marker, so the segment ends at 4 +
    // length: a length of 16 gives 20.
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
    Bytes segment = {0xFF, marker};
    // The length field counts itself, which limits the payload to 65533 bytes.
    put_be(segment, static_cast<std::uint32_t>(payload.size() + 2), 2);
    segment.insert(segment.end(), payload.begin(), payload.end());
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

Bytes exif_app1(std::span<const std::uint8_t> tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    append(payload, tiff);
    return payload;
}

Bytes with_jpeg_icc(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> profile) {
    // The largest segment length, 65535, less 2 length bytes, the 12-byte identifier and the 2
    // bytes for number and count.
    constexpr std::size_t kChunk = 65519;
    // Rounded up: 70000 bytes take two segments, of 65519 and 4481 bytes. An empty profile takes
    // none, and the JPEG comes back unchanged.
    const std::size_t count = (profile.size() + kChunk - 1) / kChunk;
    Bytes out(jpeg.begin(), jpeg.end());
    // Inserted last first, so they end up in sequence order after APP0.
    for (std::size_t i = count; i-- > 0;) {
        Bytes payload;
        // The explicit length keeps the identifier's closing zero byte, where a view made from the
        // bare literal would stop.
        put_text(payload, std::string_view("ICC_PROFILE\0", 12));
        payload.push_back(static_cast<std::uint8_t>(i + 1));
        payload.push_back(static_cast<std::uint8_t>(count));
        const std::size_t n = std::min(kChunk, profile.size() - i * kChunk);
        payload.insert(payload.end(), profile.begin() + static_cast<std::ptrdiff_t>(i * kChunk),
                       profile.begin() + static_cast<std::ptrdiff_t>(i * kChunk + n));
        out = with_jpeg_segment(out, 0xE2, payload);
    }
    return out;
}

// An empty `exif` or `profile` leaves its chunk out. Placing the chunks straight after IHDR keeps
// iCCP ahead of PLTE and IDAT, as PNG requires.
Bytes with_png_metadata(std::span<const std::uint8_t> png, std::span<const std::uint8_t> exif,
                        std::span<const std::uint8_t> profile) {
    Bytes chunks;
    if (!profile.empty()) {
        Bytes iccp;
        put_text(iccp, "test profile");
        iccp.push_back(0);
        iccp.push_back(0);  // zlib
        const Bytes packed = zlib_bytes(profile);
        iccp.insert(iccp.end(), packed.begin(), packed.end());
        const Bytes chunk = test::make_chunk("iCCP", iccp);
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    if (!exif.empty()) {
        const Bytes chunk = test::make_chunk("eXIf", exif);
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return test::with_chunks_after_header(png, chunks);
}

Bytes with_webp_metadata(std::span<const std::uint8_t> webp, std::span<const std::uint8_t> exif,
                         std::span<const std::uint8_t> profile) {
    // The RIFF header takes 12 bytes and the chunk header 8, leaving 10 for the size fields read
    // below. Shorter input, or a first chunk of another kind such as VP8X, gives an empty result.
    if (webp.size() < 30) return {};
    const bool lossless = std::memcmp(webp.data() + 12, "VP8L", 4) == 0;
    if (!lossless && std::memcmp(webp.data() + 12, "VP8 ", 4) != 0) return {};
    const std::uint32_t length = webp[16] | (webp[17] << 8) | (webp[18] << 16) | (std::uint32_t{webp[19]} << 24);
    // Holds the payload of either kind, without its padding byte; put_riff_chunk adds that again
    // where needed.
    const std::span<const std::uint8_t> vp8l = webp.subspan(20, length);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
    if (lossless) {
        // Canvas size and alpha from the VP8L header: 14 bits each after the signature byte.
        const std::uint32_t bits = vp8l[1] | (vp8l[2] << 8) | (vp8l[3] << 16) | (std::uint32_t{vp8l[4]} << 24);
        // VP8L stores each side minus one, so a stored 47 means 48.
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
        alpha = (bits >> 28) & 1;
    } else {
        // A simple lossy file has no alpha; its size follows the frame tag and start code.
        width = (vp8l[6] | (vp8l[7] << 8)) & 0x3FFF;
        // The top two bits of each value are a scaling hint and are masked off. Unlike VP8L, the
        // size is stored as it is.
        height = (vp8l[8] | (vp8l[9] << 8)) & 0x3FFF;
    }

    Bytes body;
    put_text(body, "WEBP");
    Bytes vp8x;
    // The flags must agree with the chunks written below: 0x20 for ICCP, 0x10 for alpha, 0x08 for
    // EXIF.
    vp8x.push_back(
        static_cast<std::uint8_t>((profile.empty() ? 0 : 0x20) | (alpha ? 0x10 : 0) | (exif.empty() ? 0 : 0x08)));
    put_le(vp8x, 0, 3);
    // VP8X wants each side minus one in 24 bits: 48 becomes 2F 00 00.
    put_le(vp8x, width - 1, 3);
    put_le(vp8x, height - 1, 3);
    put_riff_chunk(body, "VP8X", vp8x);
    if (!profile.empty()) put_riff_chunk(body, "ICCP", profile);
    put_riff_chunk(body, lossless ? "VP8L" : "VP8 ", vp8l);
    if (!exif.empty()) put_riff_chunk(body, "EXIF", exif);
    Bytes out;
    put_text(out, "RIFF");
    // The RIFF size covers the WEBP tag and all chunks but not the eight bytes of the RIFF tag and
    // this field, which is why the body is built separately.
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

// `mgr` must stay the first member: on_jpeg_error gets a pointer to it alone and casts that back
// to the whole struct.
struct JpegReadError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process; jumping
// out turns the error into a false result.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegReadError*>(cinfo->err)->jump, 1);
}

// Kept apart so the jump target has only trivial locals.
bool read_jpeg_icc(std::span<const std::uint8_t> jpeg, JOCTET** data, unsigned* length) {
    jpeg_decompress_struct cinfo{};
    JpegReadError error{};
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = on_jpeg_error;
    // Set before jpeg_create_decompress, which can itself report an error. As cinfo starts zeroed,
    // destroying it then finds nothing to free.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // Must come before jpeg_read_header, as libjpeg discards APP2 contents unless told to keep
    // them; 0xFFFF keeps whole segments.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const bool found = jpeg_read_icc_profile(&cinfo, data, length);
    jpeg_destroy_decompress(&cinfo);
    return found;
}

struct PngReadState {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

void on_png_read(png_structp png, png_bytep out, std::size_t n) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    // Comparing with what is left avoids overflow in a sum. png_error does not return; it jumps to
    // the setjmp in read_png_icc.
    if (state->bytes.size() - state->at < n) png_error(png, "truncated");
    std::memcpy(out, state->bytes.data() + state->at, n);
    state->at += n;
}

// Owns nothing itself: `out` and the libpng structs belong to the caller, so a jump out of libpng
// skips no destructor here and the caller cleans up after either result.
bool read_png_icc(png_structp png, png_infop info, Bytes& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!png_get_iCCP(png, info, &name, &compression, &profile, &length)) return false;
    // The profile memory belongs to `info`, so it is copied before the caller destroys that.
    out.assign(profile, profile + length);
    return true;
}

}  // namespace

std::optional<Bytes> jpeg_icc_profile(std::span<const std::uint8_t> jpeg) {
    JOCTET* data = nullptr;
    unsigned length = 0;
    if (!read_jpeg_icc(jpeg, &data, &length)) return std::nullopt;
    Bytes out(data, data + length);
    // jpeg_read_icc_profile allocates the joined profile with malloc and leaves freeing it to the
    // caller.
    std::free(data);
    return out;
}

std::optional<Bytes> png_icc_profile(std::span<const std::uint8_t> png) {
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    // libpng keeps only a pointer to this, so it must live until reading is done.
    PngReadState state{png};
    png_set_read_fn(reader, &state, on_png_read);
    Bytes out;
    const bool found = read_png_icc(reader, info, out);
    png_destroy_read_struct(&reader, &info, nullptr);
    if (!found) return std::nullopt;
    return out;
}

std::optional<Bytes> webp_icc_profile(std::span<const std::uint8_t> webp) {
    // The demuxer refers to these bytes without copying them, so they must outlive it.
    const WebPData data{webp.data(), webp.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr) return std::nullopt;
    std::optional<Bytes> out;
    WebPChunkIterator chunk;
    // Chunk numbers start at 1. The iterator points into the file's bytes, so the payload is
    // copied out.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        out = Bytes(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return out;
}

}  // namespace pixlane::test
