#include "optimizer/file_claims.h"

#include "platform/file_identity.h"
#include "util/text.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace pixlane {
namespace {

// Process-wide on purpose: given-up workers outlive the batch that started
// them, and the next batch must see their claims.
struct ClaimRegistry {
    std::mutex mutex;
    std::unordered_set<std::string> claimed;
};

ClaimRegistry& registry() {
    static ClaimRegistry r;
    return r;
}

// A folder told by its identity (device and inode), so every spelling of it
// (relative, absolute, through a link) gives one key. A claim is a name in
// such a folder: a file that does not exist yet (an output) is claimed the
// same way as one that does.
std::string folder_key(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    if (auto id = platform::file_identity(dir)) return std::to_string(id->device) + ":" + std::to_string(id->inode);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
    return std::string(PathText(absolute).view());
}

}  // namespace

std::optional<FileClaim> FileClaim::acquire(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> keys;
    std::filesystem::path last_folder;
    std::string last_folder_key;
    for (const auto& p : paths) {
        // An output beside its input: one look at the folder serves both.
        if (keys.empty() || p.parent_path() != last_folder) {
            last_folder = p.parent_path();
            last_folder_key = folder_key(last_folder);
        }
        const std::filesystem::path name = p.filename();
        std::string key = last_folder_key + "/" + std::string(PathText(name).view());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
    ClaimRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& key : keys) {
        if (r.claimed.count(key)) return std::nullopt;
    }
    for (const auto& key : keys) r.claimed.insert(key);
    return FileClaim(std::move(keys));
}

FileClaim::FileClaim(FileClaim&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }

FileClaim::~FileClaim() {
    if (keys_.empty()) return;
    ClaimRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& key : keys_) r.claimed.erase(key);
}

}  // namespace pixlane
