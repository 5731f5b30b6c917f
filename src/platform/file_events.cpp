/*
 * Hands file events to one process-wide observer; a flag read without the lock keeps unobserved
 * calls cheap.
 */
#include "platform/file_events.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace pixlane::platform {
namespace {

struct Observer {
    std::mutex mutex;
    std::atomic<bool> installed{false};
    FileEventObserver call;
};

Observer& observer() {
    static Observer o;
    return o;
}

}  // namespace

void observe_file_events(FileEventObserver call) {
    Observer& o = observer();
    std::lock_guard lock(o.mutex);
    // Tested before the move, which leaves `call` unspecified.
    o.installed = static_cast<bool>(call);
    o.call = std::move(call);
}

bool file_events_observed() { return observer().installed.load(std::memory_order_relaxed); }

void report_file_event(const FileEvent& event) {
    Observer& o = observer();
    if (!o.installed.load(std::memory_order_relaxed)) return;
    // Held during the call, so an observer must not report or install from within it.
    std::lock_guard lock(o.mutex);
    // The observer may have been removed since the flag was read.
    if (o.call) o.call(event);
}

// Call before the rename, while `from` still names the file.
std::optional<FileIdentity> moved_file(const std::filesystem::path& from) {
    return file_events_observed() ? file_identity(from) : std::nullopt;
}

void report_rename(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::optional<FileIdentity>& moved) {
    if (file_events_observed()) report_file_event({FileEventKind::Rename, from, to, moved});
}

}  // namespace pixlane::platform
