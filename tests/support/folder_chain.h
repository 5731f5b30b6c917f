// A chain of folders made one level at a time through open folder handles,
// so it can go deeper than the longest path the system takes; removed the
// same way, bottom up, which a walk by full paths cannot do. POSIX only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pixlane::test {

class FolderChain {
public:
    // Starts in `top`, an existing folder.
    explicit FolderChain(const std::filesystem::path& top);
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // Makes a folder in the current one and goes into it.
    void descend(const std::string& name);
    // Writes a file into the current folder.
    void write(const std::string& name, std::string_view bytes);
    // The current folder's full path (which may be too long to open).
    const std::filesystem::path& path() const { return path_; }

private:
    struct Level {
        int fd = -1;
        std::string name;                // of this folder in the level above
        std::vector<std::string> files;  // written here
    };
    std::filesystem::path path_;
    std::vector<Level> levels_;
};

}  // namespace pixlane::test
