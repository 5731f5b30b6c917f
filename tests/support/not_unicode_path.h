// A path whose name is not valid Unicode, for the cases where a name cannot
// be shown or sent as text: raw bytes on POSIX, unpaired surrogates on
// Windows. Either way its two odd units display as two U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pixlane::test {

inline std::filesystem::path not_unicode_path(std::string_view before, std::string_view after) {
#ifdef _WIN32
    std::wstring name(before.begin(), before.end());
    name += static_cast<wchar_t>(0xD800);
    name += static_cast<wchar_t>(0xDBFF);
    name.append(after.begin(), after.end());
    return std::filesystem::path(name);
#else
    return std::filesystem::path(std::string(before) + "\xff\xfe" + std::string(after));
#endif
}

}  // namespace pixlane::test
