#include "optimizer/file_claims.h"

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

std::string claim_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
    return resolved.native();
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
