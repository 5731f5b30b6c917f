#include <windows.h>

#include <utility>

#include "platform/held_folder.h"
#include "platform/platform.h"
#include "platform/windows_path.h"

namespace pixlane::platform {

FolderHold HeldFolder::hold(const std::filesystem::path& folder, const std::optional<FileIdentity>& expected) {
    const std::filesystem::path opened_path = folder.empty() ? std::filesystem::path(".") : folder;
    // Without delete sharing: nobody can rename or remove the folder while
    // it is held. A link is followed (a folder the user named may be one);
    // a folder of the walk swapped for a link has another identity.
    const HANDLE handle =
        ::CreateFileW(win32_path(opened_path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FolderHold result;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        result.changed = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY;
        result.error = os_error_text(static_cast<int>(e));
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        result.error = os_error_text(static_cast<int>(::GetLastError()));
        ::CloseHandle(handle);
        return result;
    }
    const FileIdentity identity{info.dwVolumeSerialNumber,
                                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder || (expected && identity != *expected)) {
        result.changed = true;
        ::CloseHandle(handle);
        return result;
    }
    result.folder.emplace(HeldFolder(reinterpret_cast<std::intptr_t>(handle), opened_path));
    return result;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), reached_(std::move(other.reached_)) {}

HeldFolder::~HeldFolder() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::filesystem::path HeldFolder::reach(const std::filesystem::path& name) const { return reached_ / name; }

}  // namespace pixlane::platform
