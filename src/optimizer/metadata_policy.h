// The user's EXIF choice, applied to a freshly replaced output file.
#pragma once

#include <filesystem>

#include "model/batch_settings.h"
#include "optimizer/user_file.h"

namespace pixlane {

// Never fails the file: every error is dropped. An Orientation other than 1
// stays whatever the mode: the file's pixels are stored turned and need it.
void apply_metadata_policy(const UserFile& output, MetadataMode mode);

}  // namespace pixlane
