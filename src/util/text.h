// Text helpers shared by every subsystem: UTF-8 validity, lossy display of
// operating-system paths, and Unicode lower-casing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pixlane {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string unicode_lower(std::string_view utf8);

// Path text for messages and console lines: bytes as UTF-8, invalid parts U+FFFD.
std::string path_display(const std::filesystem::path& path);

// Path text when it is valid Unicode; none otherwise.
std::optional<std::string> path_text(const std::filesystem::path& path);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view utf8);

}  // namespace pixlane
