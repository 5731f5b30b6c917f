// Making folders' entries durable, as cheaply as the promise allows. Every
// file is on the disk before its name is, so a power cut leaves the old file
// or the new one, never an empty one; which of the two a folder shows may
// wait until a batch ends, once per folder. A name something else relies on
// (a backup copy, before its original is replaced) must be durable at once:
// workers waiting for the same folder share one sync.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "util/result.h"

namespace pixlane {

// Notes the folder holding `file`, a name just renamed into place.
void note_changed_folder(const std::filesystem::path& file);

// Makes each noted folder's entries durable, once, and forgets them.
// Failures are dropped: the files are whole either way.
void sync_changed_folders();

// A rename into a folder, counted when it has finished.
struct RenameTicket {
    std::filesystem::path folder;
    std::uint64_t number = 0;
};

// Counts the rename that just put `file` in place.
RenameTicket count_rename(const std::filesystem::path& file);

// Makes the counted rename durable in its folder. A sync of the folder that
// began after the rename covers it: one already finished, or one running,
// is waited for instead of starting another.
Status make_rename_durable(const RenameTicket& ticket);

// The renames known durable so far, per folder: a ticket is durable when its
// number is at most its folder's figure. For looking at many tickets under
// another lock, which must not take this module's.
std::map<std::filesystem::path, std::uint64_t> durable_renames();

// Whether the counted rename is among those `durable` (durable_renames()).
bool rename_is_durable(const std::map<std::filesystem::path, std::uint64_t>& durable, const RenameTicket& ticket);

}  // namespace pixlane
