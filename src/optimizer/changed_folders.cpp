#include "optimizer/changed_folders.h"

#include <algorithm>
#include <condition_variable>
#include <map>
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

// Per folder, renames counted in the order they finished: a sync covers
// every rename counted before it began.
struct FolderSyncs {
    std::uint64_t renamed = 0;    // renames counted so far
    std::uint64_t durable = 0;    // covered by a finished sync
    std::uint64_t syncing = 0;    // covered by the sync running now; 0 when none runs
};

struct GroupSyncs {
    std::mutex mutex;
    std::condition_variable finished;
    std::map<std::filesystem::path, FolderSyncs> folders;
};

GroupSyncs& group_syncs() {
    static GroupSyncs g;
    return g;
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
    GroupSyncs& g = group_syncs();
    for (const std::filesystem::path& folder : folders) {
        std::unique_lock lock(g.mutex);
        const auto counted = g.folders.find(folder);
        const std::uint64_t covers = counted == g.folders.end() ? 0 : counted->second.renamed;
        lock.unlock();
        if (!platform::sync_folder(folder) || covers == 0) continue;
        lock.lock();
        FolderSyncs& f = g.folders[folder];
        f.durable = std::max(f.durable, covers);
    }
}

bool rename_is_durable(const std::map<std::filesystem::path, std::uint64_t>& durable, const RenameTicket& ticket) {
    const auto found = durable.find(ticket.folder);
    return found != durable.end() && found->second >= ticket.number;
}

std::map<std::filesystem::path, std::uint64_t> durable_renames() {
    GroupSyncs& g = group_syncs();
    std::lock_guard lock(g.mutex);
    std::map<std::filesystem::path, std::uint64_t> durable;
    for (const auto& [folder, syncs] : g.folders)
        if (syncs.durable > 0) durable.emplace(folder, syncs.durable);
    return durable;
}

RenameTicket count_rename(const std::filesystem::path& file) {
    RenameTicket ticket{file.parent_path(), 0};
    GroupSyncs& g = group_syncs();
    std::lock_guard lock(g.mutex);
    ticket.number = ++g.folders[ticket.folder].renamed;
    return ticket;
}

Status make_rename_durable(const RenameTicket& ticket) {
    GroupSyncs& g = group_syncs();
    std::unique_lock lock(g.mutex);
    FolderSyncs& f = g.folders[ticket.folder];
    for (;;) {
        if (f.durable >= ticket.number) return Status::success();
        if (f.syncing == 0) break;
        // A running sync that began before the rename does not cover it:
        // wait for it to end all the same, then sync with everyone waiting.
        g.finished.wait(lock);
    }
    const std::uint64_t covers = f.renamed;
    f.syncing = covers;
    lock.unlock();
    const Status synced = platform::sync_folder(ticket.folder);
    lock.lock();
    f.syncing = 0;
    if (synced) f.durable = std::max(f.durable, covers);
    g.finished.notify_all();
    return synced;
}

}  // namespace pixlane
