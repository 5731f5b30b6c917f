// Paths as the wide Win32 calls take them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/text.h"

namespace pixlane::platform {

// UTF-8 text as the wide calls take it, and back (unpaired surrogates
// become U+FFFD).
inline std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The path made absolute, with "\" separators, and, when it is longer than
// the classic limit of 260 characters allows, in the "\\?\" form that the
// wide calls accept at any length.
std::wstring win32_path(const std::filesystem::path& path);

// Opens a path for the given access with every kind of sharing (so that a
// file being read can still be renamed or deleted, as on POSIX); the
// handle, or INVALID_HANDLE_VALUE with the error in GetLastError.
void* open_shared(const std::filesystem::path& path, unsigned long access, unsigned long disposition,
                  unsigned long flags);

}  // namespace pixlane::platform
