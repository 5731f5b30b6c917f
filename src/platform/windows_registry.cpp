#include "platform/windows_registry.h"

#include <windows.h>

#include <vector>

#include "util/text.h"

namespace pixlane::platform {
namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> read_registry_string(bool machine, const std::string& key, const std::string& name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, wide(key).c_str(), 0,
                        KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring value_name = wide(name);
    std::optional<std::string> result;
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // Room for a terminator the stored value may lack.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = bytes;
        if (::RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            std::u16string text;
            for (std::size_t i = 0; i < size / sizeof(wchar_t) && buffer[i] != L'\0'; ++i)
                text.push_back(static_cast<char16_t>(buffer[i]));
            result = utf16_to_utf8(text);
        }
    }
    ::RegCloseKey(opened);
    return result;
}

}  // namespace pixlane::platform
