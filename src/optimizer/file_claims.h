// Keeps two writers off one file. Every file a pipeline run reads or writes
// is claimed for the run's duration; a worker given up on by a time limit
// keeps its claim until it really ends, so a later batch reaching the same
// file finds it taken instead of writing the same temporary file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pixlane {

class FileClaim {
public:
    // Claims all paths or none; none when any of them is already claimed.
    static std::optional<FileClaim> acquire(const std::vector<std::filesystem::path>& paths);

    FileClaim(FileClaim&& other) noexcept;
    FileClaim& operator=(FileClaim&&) = delete;
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;
    ~FileClaim();

private:
    explicit FileClaim(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    std::vector<std::string> keys_;
};

}  // namespace pixlane
