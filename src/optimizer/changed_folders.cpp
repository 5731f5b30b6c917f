#include "optimizer/changed_folders.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/platform.h"

namespace pixlane {
namespace {

// Process-wide: a worker given up on by a time limit may still rename after
// its batch ended; its folder is then synced when the next batch ends.
struct Changed {
    std::mutex mutex;
    std::set<std::filesystem::path> folders;
};

Changed& changed() {
    static Changed c;
    return c;
}

}  // namespace

void note_changed_folder(const std::filesystem::path& file) {
    Changed& c = changed();
    std::lock_guard lock(c.mutex);
    c.folders.insert(file.parent_path());
}

void sync_changed_folders() {
    std::set<std::filesystem::path> folders;
    {
        Changed& c = changed();
        std::lock_guard lock(c.mutex);
        folders = std::exchange(c.folders, {});
    }
    for (const std::filesystem::path& folder : folders) (void)platform::sync_folder(folder);
}

}  // namespace pixlane
