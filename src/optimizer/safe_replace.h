// Putting a finished temporary file in place: the size rule, the one rename,
// the `_backup` copy, and the file times the replaced file keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/batch_settings.h"
#include "optimizer/user_file.h"
#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

using CapturedTimes = platform::CapturedTimes;

enum class ReplaceKind : std::uint8_t { Replaced, NoBenefit, Failed };

struct ReplaceResult {
    ReplaceKind kind = ReplaceKind::Failed;
    std::uint64_t size = 0;  // Replaced: the output's size; NoBenefit: the input's size
    std::string message;     // Failed only
};

// Copies the input into "_backup" beside it. A copy of this file from an
// earlier run holds the true original and is kept as it is; a copy of
// another file that had the name is kept too, and this one goes beside it
// ("NAME (2).ext", ...). The copy is written under a temporary name and
// moved into place only when complete, so an interrupted copy never stands
// in for the original. The copy's data is
// on the disk when this returns; its name is made durable before
// replace_with_temp replaces the input.
Status make_backup_copy(const UserFile& input);

// Copies the input's bytes into `out` and closes it.
Status copy_contents(const std::filesystem::path& input, platform::WritableFile& out);

std::optional<CapturedTimes> capture_file_times(const std::filesystem::path& input);

// In place (output == input): keeps the input when the temporary file is not
// smaller. A conversion (output != input) never replaces an existing file.
// The temporary file's data is made durable before the rename, so a power
// cut leaves the old file or the new one; the output's folder is noted for
// sync_changed_folders.
ReplaceResult replace_with_temp(const UserFile& input, const std::filesystem::path& temp, const UserFile& output);

void restore_file_times(const std::filesystem::path& output, const CapturedTimes& captured,
                        const FileTimeOptions& options);

}  // namespace pixlane
