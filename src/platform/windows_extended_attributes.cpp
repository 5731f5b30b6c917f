#include <windows.h>
#include <aclapi.h>

#include "platform/platform.h"
#include "platform/windows_path.h"

namespace pixlane::platform {

// The access control list carries over; so does whether it inherits from
// the folder (the inherited entries are then the new folder's own, as the
// system works them out). Alternate data streams are not copied.
Status copy_extended_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::wstring source = win32_path(from);
    std::wstring target = win32_path(to);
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
