#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_path.h"
#include "util/text.h"

namespace pixlane::platform {
namespace {

// Copies one named stream ("<path>:<name>:$DATA") of a file to another.
Status copy_stream(const std::wstring& from, const std::wstring& to) {
    const HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Error{os_error_text(static_cast<int>(::GetLastError()))};
    const HANDLE out = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        ::CloseHandle(in);
        return Error{os_error_text(static_cast<int>(e))};
    }
    std::vector<char> buffer(1u << 16);
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!::WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
            error = ::GetLastError();
            break;
        }
    }
    ::CloseHandle(in);
    if (!::CloseHandle(out) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error != ERROR_SUCCESS) return Error{os_error_text(static_cast<int>(error))};
    return Status::success();
}

// The file's alternate data streams: a download's Zone.Identifier (which
// makes the system warn before the file is trusted), tags and thumbnails
// other programs keep there. A file system without streams lists none.
Status copy_alternate_streams(const std::wstring& source, const std::wstring& target) {
    WIN32_FIND_STREAM_DATA found{};
    const HANDLE search = ::FindFirstStreamW(source.c_str(), FindStreamInfoStandard, &found, 0);
    if (search == INVALID_HANDLE_VALUE) return Status::success();
    Status status;
    do {
        const std::wstring name = found.cStreamName;  // ":<name>:$DATA"; the file's own is "::$DATA"
        if (name == L"::$DATA") continue;
        if (Status copied = copy_stream(source + name, target + name); !copied) {
            // Named as the user would name it: "Zone.Identifier".
            const std::wstring shown = name.substr(1, name.rfind(L':') - 1);
            status = Error{path_display(std::filesystem::path(shown)) + ": " + copied.error()};
            break;
        }
    } while (::FindNextStreamW(search, &found));
    ::FindClose(search);
    return status;
}

}  // namespace

// The alternate data streams and the access control list carry over; so
// does whether the list inherits from the folder (the inherited entries are
// then the new folder's own, as the system works them out).
Status copy_extended_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::wstring source = win32_path(from);
    std::wstring target = win32_path(to);
    if (Status streams = copy_alternate_streams(source, target); !streams) return streams;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetNamedSecurityInfoW(source.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, &dacl, nullptr, &descriptor);
    // A file system without access lists (FAT) has nothing to carry.
    if (read != ERROR_SUCCESS || descriptor == nullptr) return Status::success();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool is_protected =
        ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
    DWORD error = ERROR_SUCCESS;
    if (dacl != nullptr) {
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
        error = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    }
    ::LocalFree(descriptor);
    if (error != ERROR_SUCCESS) return Error{os_error_text(static_cast<int>(error))};
    return Status::success();
}

}  // namespace pixlane::platform
