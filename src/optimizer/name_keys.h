// Tells file names apart the way the file system does, for files that may
// not exist yet (an output still to be written): one key per name in a
// folder, whatever the spelling of the folder's path.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace pixlane {

class NameKeys {
public:
    // Equal keys name one file: the folder told by its identity (every
    // spelling of it, through a link too, gives one key), the name as the
    // file system compares names.
    std::string key_of(const std::filesystem::path& path);

private:
    // Folder keys by the folder's path text: a batch's files share few folders.
    std::unordered_map<std::string, std::string> folders_;
};

}  // namespace pixlane
