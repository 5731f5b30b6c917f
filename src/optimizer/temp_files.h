// The temporary files this process is writing beside users' images (the
// pipeline's "<output>.tmp", the EXIF step's "<name>.exif.tmp"), registered
// for as long as they may exist, so that a face ending the process while
// workers still write can remove them: no user's folder keeps one. Only the
// files this process created are ever removed, told by their identity, so a
// temporary file already renamed onto its output, or another file that took
// its name, is left alone.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/platform.h"
#include "util/result.h"

namespace pixlane {

class TempFile {
public:
    // Removes a stale file at `path` and creates `path` anew for writing
    // (only creating: a link put there meanwhile is never written through),
    // and registers it. Fails once remove_temp_files_in_flight() has run.
    static Result<TempFile> create(const std::filesystem::path& path);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Closes the file and ends the registration; the file itself goes too
    // when it is still at its path (a run that failed or threw).
    ~TempFile();

    platform::WritableFile& file() { return file_; }

private:
    TempFile(std::uint64_t key, std::filesystem::path path, platform::WritableFile file,
             platform::FileIdentity identity)
        : key_(key), path_(std::move(path)), file_(std::move(file)), identity_(identity) {}

    std::uint64_t key_ = 0;  // 0 once moved from
    std::filesystem::path path_;
    platform::WritableFile file_;
    platform::FileIdentity identity_;
};

// For a face about to end the process while workers may still be writing:
// from now on no temporary file is created, and every registered one still
// at its path is removed. Returns how many were removed.
std::size_t remove_temp_files_in_flight();

}  // namespace pixlane
