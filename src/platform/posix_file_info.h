// The program's FileInfo from a POSIX stat result, shared by every look at
// a file on POSIX (by path, or by name inside an open folder).
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.h"

namespace pixlane::platform {

FileIdentity identity_from_stat(const struct stat& st);

FileInfo file_info_from_stat(const struct stat& st);

}  // namespace pixlane::platform
