#include "optimizer/file_claims.h"

#include "platform/file_identity.h"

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

// A name in a folder, the folder told by its identity (device and inode):
// every spelling of the folder (relative, absolute, through a link) meets
// one claim, and a file that does not exist yet (an output) is claimed the
// same way as one that does. One stat call, no path walking.
std::string claim_key(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (auto dir = platform::file_identity(parent.empty() ? std::filesystem::path(".") : parent)) {
        return std::to_string(dir->device) + ":" + std::to_string(dir->inode) + "/" + path.filename().native();
    }
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().native();
}

}  // namespace

std::optional<FileClaim> FileClaim::acquire(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> keys;
    for (const auto& p : paths) {
        std::string key = claim_key(p);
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
