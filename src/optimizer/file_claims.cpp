#include "optimizer/file_claims.h"

#include "optimizer/name_keys.h"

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

}  // namespace

std::optional<FileClaim> FileClaim::acquire(const std::vector<std::filesystem::path>& paths) {
    // A claim is a name in a folder: a file that does not exist yet (an
    // output) is claimed the same way as one that does. An output beside its
    // input: one look at the folder serves both.
    NameKeys names;
    std::vector<std::string> keys;
    for (const auto& p : paths) {
        std::string key = names.key_of(p);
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
