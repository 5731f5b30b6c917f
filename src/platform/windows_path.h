// Paths as the wide Win32 calls take them.
#pragma once

#include <filesystem>
#include <string>

namespace pixlane::platform {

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
