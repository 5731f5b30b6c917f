/*
 * Builds a comparison key from a folder key and the file name as the file system compares it. The
 * folder key is its device and inode, or its normalised absolute path text when no identity can be
 * had.
 */
#include "optimizer/name_keys.h"

#include <system_error>

#include "platform/file_identity.h"
#include "util/text.h"

namespace pixlane {
namespace {

std::string folder_key(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    if (auto id = platform::file_identity(dir)) return std::to_string(id->device) + ":" + std::to_string(id->inode);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
    return std::string(PathText(absolute).view());
}

}  // namespace

std::string NameKeys::key_of(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    const PathText folder_text(folder);
    // A folder's key is fixed at its first use and reused for the life of this object.
    auto found = folders_.find(std::string(folder_text.view()));
    if (found == folders_.end()) found = folders_.emplace(folder_text.view(), folder_key(folder)).first;
    const std::filesystem::path name = platform::name_as_compared(path.filename());
    return found->second + "/" + std::string(PathText(name).view());
}

}  // namespace pixlane
