// Text helpers shared by every subsystem: UTF-8 validity, lossy display of
// operating-system paths, escaped controls, and Unicode lower-casing.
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

// Text as a terminal or a page may show it without the text drawing lines or
// moving the cursor of its own: C0 controls, DEL, C1 controls and the bidi
// embeddings, overrides and isolates become visible escapes ("\n", "\r",
// "\t", "\x1b", "\u009b", "\u202e"). Backslashes stay as they are, so
// Windows paths read as usual; invalid bytes are copied unchanged.
std::string escape_controls(std::string_view utf8);

// Path text when it is valid Unicode; none otherwise.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path that UTF-8 text names. Where paths are UTF-16 (Windows) the text
// is converted (invalid parts U+FFFD); elsewhere its bytes are the path's.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path's text as UTF-8 with '/' between components, for matching names and
// folders. Where paths are bytes it views the path's own text, without a
// copy; where they are UTF-16 it holds a converted copy.
class PathText {
public:
    explicit PathText(const std::filesystem::path& path);
    // It may view the path: a temporary would be gone before the view.
    explicit PathText(std::filesystem::path&&) = delete;
    PathText(const PathText&) = delete;
    PathText& operator=(const PathText&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string copy_;
    std::string_view view_;
};

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view utf8);

}  // namespace pixlane
