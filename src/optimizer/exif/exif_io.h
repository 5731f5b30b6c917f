// Reading and writing the EXIF of an image file by path: JPEG, PNG and WebP,
// told apart by their signatures. Errors are values; nothing throws.
#pragma once

#include <filesystem>

#include "optimizer/exif/exif_set.h"
#include "optimizer/user_file.h"
#include "util/result.h"

namespace pixlane::exif {

// All tags of the file's EXIF in file order. Fails when the file has none,
// its container is not one of the three, or it cannot be read or parsed.
Result<ExifSet> read_exif_set(const std::filesystem::path& path);

// Replaces the file's EXIF with the set; an empty set removes it. The new
// file is built in memory, written beside the old one and renamed over it, so
// a failure leaves the file as it was. A file whose bytes would not change
// (say, an empty set for a file without EXIF) is not rewritten at all.
Status write_exif_set(const UserFile& file, const ExifSet& set);

}  // namespace pixlane::exif
