/*
 * Queries the value twice through one open key, first for its type and byte count, then for its
 * data; a failure at either step leaves the result empty.
 */
#include "platform/windows_registry.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/windows_path.h"

namespace pixlane::platform {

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
        // Passed in as the room on offer and replaced by the bytes read; a value that outgrew it
        // since the first query fails and gives none.
        DWORD size = bytes;
        if (::RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // Ends at the first zero or the stored size: "abc" with its terminator is 8 bytes, so
            // 4 units are scanned and 3 kept.
            result = narrow(std::wstring_view(buffer.data(), ::wcsnlen(buffer.data(), size / sizeof(wchar_t))));
        }
    }
    ::RegCloseKey(opened);
    return result;
}

}  // namespace pixlane::platform
