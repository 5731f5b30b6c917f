#include <windows.h>

#include "platform/file_identity.h"
#include "platform/windows_path.h"

#include <string>
#include <utility>

namespace pixlane::platform {
namespace {

// The volume serial number and file index name one file on one volume, as
// device and inode do on POSIX.
std::optional<BY_HANDLE_FILE_INFORMATION> handle_information(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return info;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileInfo> file_info(const std::filesystem::path& path) {
    // No access asked: reading the information needs none, and a file
    // locked by another program can still be examined.
    const HANDLE handle = open_shared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto info = handle_information(handle);
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    if (!info) return std::nullopt;
    const FileKind kind = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory
                          : type == FILE_TYPE_DISK                            ? FileKind::Regular
                                                                              : FileKind::Other;
    const std::uint64_t size = (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
    return FileInfo{kind, identity_of(*info), size};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    const auto info = file_info(path);
    if (!info) return std::nullopt;
    return info->identity;
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    const HANDLE handle =
        open_shared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto info = handle_information(handle);
    FILE_BASIC_INFO basic{};
    const bool has_basic = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    // Only a symbolic link (or a junction) is a link: cloud placeholders and
    // deduplicated files are reparse points too, and are the user's files.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool link = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
                      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    ::CloseHandle(handle);
    if (!info) return std::nullopt;
    const auto as_u64 = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // FILETIME counts 100 ns units.
    const std::uint64_t modified = as_u64(info->ftLastWriteTime) * 100;
    const std::uint64_t changed = has_basic ? static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) * 100 : modified;
    const std::uint64_t size = (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
    return FileVersion{identity_of(*info), size, modified, changed, info->nNumberOfLinks, link};
}

std::filesystem::path name_as_compared(const std::filesystem::path& name) {
    // The invariant upper case maps each UTF-16 unit on its own, as the
    // file system's own table does; a name it cannot map stays as it is.
    const std::wstring& text = name.native();
    if (text.empty()) return name;
    const int length = static_cast<int>(text.size());
    std::wstring upper(text.size(), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), length, upper.data(), length, nullptr,
                        nullptr, 0) != length) {
        return name;
    }
    return std::filesystem::path(std::move(upper));
}

bool remove_if_same_file(const std::filesystem::path& path, const FileIdentity& identity) {
    // The check and the removal go through one handle, so nothing put at the
    // path in between can be removed in the file's place.
    const HANDLE handle = open_shared(path, DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    if (const auto info = handle_information(handle); info && identity_of(*info) == identity) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }
    ::CloseHandle(handle);
    return removed;
}

}  // namespace pixlane::platform
