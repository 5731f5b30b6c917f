// The folders whose entries a rename has changed since they were last made
// durable. Every file is on the disk before its name is (so a power cut
// leaves the old file or the new one, never an empty one); which of the two
// a folder shows is settled once per folder, not once per file, when a batch
// ends.
#pragma once

#include <filesystem>

namespace pixlane {

// Notes the folder holding `file`, a name just renamed into place.
void note_changed_folder(const std::filesystem::path& file);

// Makes each noted folder's entries durable, once, and forgets them.
// Failures are dropped: the files are whole either way.
void sync_changed_folders();

}  // namespace pixlane
