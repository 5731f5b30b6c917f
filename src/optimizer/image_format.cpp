/*
 * Tells image formats in two independent ways: by a path's extension and by a file's leading
 * bytes. Path lookups run from the last path component through its lower-cased extension to the
 * extension table, which compares exactly, so text handed straight to the table or the family
 * check must already be lower case. Content identification looks at the bytes alone and also
 * reports some formats that have no decoder. Nothing here holds state.
 */
#include "optimizer/image_format.h"

#include <cstring>

#include "util/text.h"

namespace pixlane {
namespace {

// The last component of a path, ignoring trailing separators.
std::string last_component(const std::filesystem::path& path) {
    const PathText text(path);
    std::string s(text.view());
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view sig, std::size_t offset = 0) {
    if (bytes.size() < offset + sig.size()) return false;
    return std::memcmp(bytes.data() + offset, sig.data(), sig.size()) == 0;
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
    const std::string name = last_component(path);
    if (name.empty() || name == "/" || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot alone makes no extension, so .png has none, while a. has an empty one that
    // matches no format; photo.JPG gives jpg.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return unicode_lower(ext);
}

std::optional<ImageFormat> format_from_extension_text(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageFormat::Jpeg;
    if (ext == "png") return ImageFormat::Png;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "webp") return ImageFormat::Webp;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    const auto ext = lowercase_extension(path);
    if (!ext) return std::nullopt;
    return format_from_extension_text(*ext);
}

bool extension_in_family(std::string_view ext, ImageFormat format) {
    const auto f = format_from_extension_text(ext);
    return f && *f == format;
}

std::string_view write_extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::Gif: return "gif";
        case ImageFormat::Webp: return "webp";
    }
    return "png";
}

ContentFormat identify_content(std::span<const std::uint8_t> b) {
    using namespace std::string_view_literals;
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return ContentFormat::Png;
    if (starts_with(b, "\xFF\xD8\xFF"sv)) return ContentFormat::Jpeg;
    if (starts_with(b, "GIF89a"sv) || starts_with(b, "GIF87a"sv)) return ContentFormat::Gif;
    // Bytes 4 to 7 hold the RIFF chunk size, so they are skipped; fewer than 12 bytes never match.
    if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return ContentFormat::Webp;
    // Formats we recognise but cannot decode.
    static constexpr std::string_view kOther[] = {
        "II*\0"sv,
        "MM\0*"sv,  // TIFF
        "BM"sv,     // BMP
        "\0\0\1\0"sv,
        "\0\0\2\0"sv,  // ICO, CUR
        "DDS "sv,      // DDS
        "#?RADIANCE"sv,
        "#?RGBE"sv,            // Radiance HDR
        "\x76\x2f\x31\x01"sv,  // OpenEXR
        "qoif"sv,              // QOI
        "farbfeld"sv,          // farbfeld
    };
    // The sv literals carry their length, so signatures with zero bytes compare whole: the
    // little-endian TIFF one is four bytes, not three.
    for (auto sig : kOther) {
        if (starts_with(b, sig)) return ContentFormat::Other;
    }
    // The first four bytes are the size of the ftyp box, so the comparison starts at offset 4.
    if (starts_with(b, "ftypavif"sv, 4) || starts_with(b, "ftypavis"sv, 4)) return ContentFormat::Other;
    // Whitespace must follow the digit, so text such as P65 is not taken for an image.
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
        (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t')) {
        return ContentFormat::Other;  // PNM family
    }
    return ContentFormat::Unknown;
}

}  // namespace pixlane
