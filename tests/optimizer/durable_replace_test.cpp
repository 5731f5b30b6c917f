// Every file the pipeline puts under a user's name is on the disk before the
// name is, and a backup copy's name before the original is replaced: checked
// on the order of the platform's sync and rename calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/changed_folders.h"
#include "optimizer/pipeline.h"
#include "platform/file_events.h"
#include "support/file_event_paths.h"
#include "support/exif_fixtures.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using platform::FileEvent;
using platform::FileEventKind;
using test::ScratchDir;

// Holds the file events of the platform layer in the order they arrive, for as long as the object
// lives. The tests judge durability purely by positions in this list.
class RecordedEvents {
public:
    RecordedEvents() {
        // The callback keeps a pointer to this object. Paths are resolved on arrival so they can
        // be compared with test::resolved() paths later.
        platform::observe_file_events([this](const FileEvent& e) { events.push_back(test::with_resolved_paths(e)); });
    }
    // An empty function takes the callback's place, since its pointer to this object is about to
    // dangle.
    ~RecordedEvents() { platform::observe_file_events({}); }
    // A copy would receive no events of its own, and its destructor would end the recording for
    // the first object.
    RecordedEvents(const RecordedEvents&) = delete;
    RecordedEvents& operator=(const RecordedEvents&) = delete;

    std::vector<FileEvent> events;
};

// lexically_relative compares text and never follows links, so the base has to be resolved like
// the event paths. Forward slashes let the result match literals such as "_backup/a.jpg".
std::string relative(const std::filesystem::path& path, const ScratchDir& dir) {
    return path.lexically_relative(test::resolved(dir.path())).generic_string();
}

// A temporary file's path with its unique part, ".<16 hex>.pixlane.tmp",
// written ".{unique}"; any other path as it is.
std::string unique_part_hidden(std::string path) {
    const std::string suffix = ".pixlane.tmp";
    // 1 + 16 + 12 = 29 characters. In "a.jpg" plus such a part the path has 34, so the dot is
    // looked for at index 5.
    const std::size_t unique = 1 + 16 + suffix.size();
    // The length test comes first because the later subtraction would wrap on a shorter path.
    if (path.size() <= unique || !path.ends_with(suffix) || path[path.size() - unique] != '.') return path;
    const std::string hex = path.substr(path.size() - unique + 1, 16);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return path;
    return path.substr(0, path.size() - unique) + ".{unique}";
}

// Only the direct parent of the rename's target counts, so callers check first that the event is a
// rename.
bool inside_backup(const FileEvent& e) { return e.to.parent_path().filename() == "_backup"; }

// Whether events [from, to) sync the folder.
bool folder_synced(const std::vector<FileEvent>& events, const std::filesystem::path& folder, std::size_t from,
                   std::size_t to) {
    // An empty range gives false: a rename that is the last event, checked from i + 1, counts as
    // not synced.
    for (std::size_t j = from; j < to && j < events.size(); ++j) {
        if (events[j].kind == FileEventKind::FolderSync && events[j].path == folder) return true;
    }
    return false;
}

struct Case {
    const char* label;
    const char* name;
    std::string bytes;
    BatchSettings settings;
    std::vector<std::pair<std::string, std::string>> renames;  // in order, relative to the folder
};

BatchSettings settings_of(Quality quality, OutputFormat format, bool backup, MetadataMode metadata) {
    BatchSettings s;
    s.quality = quality;
    s.output_format = format;
    s.make_backup = backup;
    s.metadata = metadata;
    return s;
}

TEST(DurableReplace, EveryRenamedFileIsSyncedFirstAndTheBackupNameBeforeTheOriginal) {
    const std::string jpeg = test::text_of(test::jpeg_bytes(test::gradient_image(96, 64, ChannelLayout::Rgb), 98));
    const std::string png = test::text_of(test::png_bytes(test::gradient_image(64, 48, ChannelLayout::Rgb)));
    const auto with_exif = test::file_with_exif(test::ExifFixture::Jpeg, test::camera_exif_block());
    const std::string exif_jpeg(with_exif.begin(), with_exif.end());
    // The last case expects a.webp to be renamed into place twice, and each of those renames needs
    // its own synced file.
    const Case cases[] = {
        {"in place", "a.jpg", jpeg, settings_of(Quality::mid(), OutputFormat::Original, false, MetadataMode::KeepAll),
         {{"a.jpg.{unique}", "a.jpg"}}},
        {"conversion", "a.png", png, settings_of(Quality::high(), OutputFormat::Webp, false, MetadataMode::KeepAll),
         {{"a.webp.{unique}", "a.webp"}}},
        {"backup", "a.jpg", jpeg, settings_of(Quality::mid(), OutputFormat::Original, true, MetadataMode::KeepAll),
         {{"_backup/a.jpg.{unique}", "_backup/a.jpg"}, {"a.jpg.{unique}", "a.jpg"}}},
        {"very high PNG", "a.png", png,
         settings_of(Quality::very_high(), OutputFormat::Original, false, MetadataMode::KeepAll),
         {{"a.png.{unique}", "a.png"}}},
        {"EXIF rewrite", "a.jpg", exif_jpeg,
         settings_of(Quality::high(), OutputFormat::Webp, true, MetadataMode::StripAll),
         {{"_backup/a.jpg.{unique}", "_backup/a.jpg"}, {"a.webp.{unique}", "a.webp"}, {"a.webp.{unique}", "a.webp"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const auto input = dir.write(c.name, c.bytes);
        // Created after the input is written and destroyed before the scratch folder, so neither
        // setup nor cleanup is recorded.
        RecordedEvents recorded;
        const FileOutcome o = optimize_file(input, c.settings);
        ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
        // Has to run before the checks, which accept a final folder sync made here as well as one
        // made by optimize_file.
        sync_changed_folders();
        const std::vector<FileEvent>& events = recorded.events;

        std::vector<std::pair<std::string, std::string>> renames;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const FileEvent& e = events[i];
            if (e.kind != FileEventKind::Rename) continue;
            renames.emplace_back(unique_part_hidden(relative(e.path, dir)), relative(e.to, dir));
            // Two empty optionals compare equal, so without this an unrelated sync lacking a file
            // identity could satisfy the search below.
            ASSERT_TRUE(e.file.has_value()) << e.path;
            // Searches only events before the rename, and by file identity: for a rename at index
            // 3, events 0 to 2.
            const auto synced = std::find_if(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i),
                                             [&](const FileEvent& s) {
                                                 return s.kind == FileEventKind::DataSync && s.file == e.file;
                                             });
            EXPECT_NE(synced, events.begin() + static_cast<std::ptrdiff_t>(i)) << "renamed unsynced: " << e.to;
        }
        EXPECT_EQ(renames, c.renames);

        // A backup's name, and the backup folder's own, are durable before
        // the original is replaced (by the end when it is not); the folder
        // is durable by the end.
        std::size_t replaces_input = events.size();
        std::size_t last_outside = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind != FileEventKind::Rename || inside_backup(events[i])) continue;
            if (events[i].to == test::resolved(input)) replaces_input = std::min(replaces_input, i);
            last_outside = i;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind != FileEventKind::Rename || !inside_backup(events[i])) continue;
            // With the backup renamed at 2 and the original replaced at 6, the sync must be among
            // events 3 to 5.
            EXPECT_TRUE(folder_synced(events, test::resolved(dir / "_backup"), i + 1, replaces_input))
                << "backup name not synced";
            EXPECT_TRUE(folder_synced(events, test::resolved(dir.path()), 0, i)) << "backup folder's name not synced";
        }
        // A sync before the last rename would not cover the name that rename created, so the
        // search starts just after it.
        EXPECT_TRUE(folder_synced(events, test::resolved(dir.path()), last_outside + 1, events.size()))
            << "folder not synced at the end";
    }
}

}  // namespace
}  // namespace pixlane
