#include "optimizer/temp_files.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace pixlane {
namespace {

struct InFlight {
    std::filesystem::path path;
    platform::FileIdentity identity;
};

// Process-wide on purpose: workers given up on by a time limit outlive their
// batch, and the face ending the process must reach their files too.
// Creating, removing and unregistering happen under the one lock, so a file
// is never created after the registry closed, nor removed twice.
struct Registry {
    std::mutex mutex;
    bool closed = false;
    std::uint64_t next_key = 1;
    std::unordered_map<std::uint64_t, InFlight> files;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.closed) return Error{"終了処理中のため一時ファイルを作らない"};
    platform::remove_file(path);
    Result<platform::WritableFile> file = platform::WritableFile::create_new(path);
    if (!file) return Error{file.error()};
    const std::optional<platform::FileIdentity> identity = file.value().identity();
    if (!identity) {
        // Without its identity the file could never be told from another;
        // just created and unwritten, it is still certainly ours.
        (void)file.value().close();
        platform::remove_file(path);
        return Error{"一時ファイルを確認できない"};
    }
    const std::uint64_t key = r.next_key++;
    r.files.emplace(key, InFlight{path, *identity});
    return TempFile(key, path, std::move(file).value(), *identity);
}

TempFile::TempFile(TempFile&& other) noexcept
    : key_(std::exchange(other.key_, 0)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      identity_(other.identity_) {}

TempFile::~TempFile() {
    if (key_ == 0) return;
    (void)file_.close();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A renamed file is no longer at its path; a removed one is gone.
    (void)platform::remove_if_same_file(path_, identity_);
    r.files.erase(key_);
}

std::size_t remove_temp_files_in_flight() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.closed = true;
    std::size_t removed = 0;
    for (const auto& [key, file] : r.files) {
        if (platform::remove_if_same_file(file.path, file.identity)) ++removed;
    }
    r.files.clear();
    return removed;
}

}  // namespace pixlane
