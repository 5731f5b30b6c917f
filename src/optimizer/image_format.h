// The four handled formats: the extension table, families, write extensions,
// the supported-extension list, and content identification for decoding.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace pixlane {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Webp };

// What the first bytes of a file say it holds.
enum class ContentFormat : std::uint8_t {
    Png,
    Jpeg,
    Gif,
    Webp,
    Other,    // a recognised format we have no decoder for (TIFF, BMP, ...)
    Unknown,  // no signature matched
};

inline constexpr std::array<std::string_view, 7> kSupportedExtensions = {"jpg", "jpeg", "jpe", "jfif",
                                                                         "png", "gif",  "webp"};

// The lower-cased extension of the path's last component, when it has one
// that is valid Unicode (".png" and "a." rules as for format detection).
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);
std::optional<ImageFormat> format_from_extension_text(std::string_view lowercase_ext);

bool extension_in_family(std::string_view lowercase_ext, ImageFormat format);
std::string_view write_extension(ImageFormat format);

// The first match among the signatures, in the order PNG, JPEG, GIF, WebP,
// then the formats without a decoder.
ContentFormat identify_content(std::span<const std::uint8_t> first_bytes);

}  // namespace pixlane
