// The calls that decide what survives a power cut, in the order a program
// makes them: a file's data made durable, a rename, a folder's entries made
// durable. Nothing observes them in the program; tests install an observer
// to check that every file reaches the disk before its name does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/file_identity.h"

namespace pixlane::platform {

enum class FileEventKind : std::uint8_t { DataSync, Rename, FolderSync };

struct FileEvent {
    FileEventKind kind = FileEventKind::DataSync;
    std::filesystem::path path;         // Rename: the name moved from; FolderSync: the folder
    std::filesystem::path to;           // Rename only
    std::optional<FileIdentity> file;   // DataSync: the file synced; Rename: the file moved
};

using FileEventObserver = std::function<void(const FileEvent&)>;

// Installs the one observer, or removes it (an empty function). Calls are
// made from any thread, one at a time.
void observe_file_events(FileEventObserver observer);

// Whether an observer is installed: the events' details are gathered only then.
bool file_events_observed();

void report_file_event(const FileEvent& event);

// Which file a rename is about to move, taken only while someone observes.
std::optional<FileIdentity> moved_file(const std::filesystem::path& from);

void report_rename(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::optional<FileIdentity>& moved);

}  // namespace pixlane::platform
