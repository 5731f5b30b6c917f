// The temporary files this process is writing beside users' images (the
// pipeline's output, the EXIF rewrite, the backup copy), each under a name
// of its own that no other file has, registered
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
    // Creates a new file at `path` for writing and registers it. Only
    // creating: a file or link already at the path is left as it is and the
    // creation fails. Fails too once remove_temp_files_in_flight() has run.
    static Result<TempFile> create(const std::filesystem::path& path);

    // Creates a temporary file in `target`'s folder (the same file system,
    // for the rename onto it) under a fresh name, another one whenever the
    // name is taken. A user's own "<name>.tmp" is never touched. On failure
    // `tried` holds the last name tried.
    static Result<TempFile> create_beside(const std::filesystem::path& target, std::filesystem::path& tried);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Closes the file and ends the registration; the file itself goes too
    // when it is still at its path (a run that failed or threw).
    ~TempFile();

    platform::WritableFile& file() { return file_; }
    const std::filesystem::path& path() const { return path_; }

private:
    TempFile(std::uint64_t key, std::filesystem::path path, platform::WritableFile file,
             platform::FileIdentity identity)
        : key_(key), path_(std::move(path)), file_(std::move(file)), identity_(identity) {}

    std::uint64_t key_ = 0;  // 0 once moved from
    std::filesystem::path path_;
    platform::WritableFile file_;
    platform::FileIdentity identity_;
};

// A fresh name for a temporary file beside `target`:
// "<target's name>.<16 random hex digits>.pixlane.tmp", which a user who
// finds one after a power cut can tell as ours, and which the collection
// never takes for an image (it ends in ".tmp"). A long name is shortened in
// its visible part so the whole stays within the file systems' 255 limit.
std::filesystem::path unique_temp_path_beside(const std::filesystem::path& target);

// For a face about to end the process while workers may still be writing:
// from now on no temporary file is created, and every registered one still
// at its path is removed. Returns how many were removed.
std::size_t remove_temp_files_in_flight();

}  // namespace pixlane
