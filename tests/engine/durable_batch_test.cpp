// A batch reports itself finished only once the folders it changed are
// durable: the new names, not only the new files, survive a power cut.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/executor.h"
#include "platform/file_events.h"
#include "support/file_event_paths.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using platform::FileEvent;
using platform::FileEventKind;
using test::ScratchDir;

// Filled by the file event observer and by the sink, possibly from different threads, so both take
// the mutex. The test reads it without the lock, but only after the batch has returned and the
// observer is removed.
struct Recorded {
    std::mutex mutex;
    std::vector<FileEvent> events;
    std::size_t at_finish = 0;  // events seen when the batch reported it had finished
};

// Holds only a reference, so the Recorded must outlive the sink.
class FinishMarkingSink final : public ProgressSink {
public:
    explicit FinishMarkingSink(Recorded& recorded) : recorded_(recorded) {}
    void emit(ProgressEvent event) override {
        if (!std::holds_alternative<FinishedEvent>(event)) return;
        std::lock_guard lock(recorded_.mutex);
        recorded_.at_finish = recorded_.events.size();
    }

private:
    Recorded& recorded_;
};

TEST(DurableBatch, EveryChangedFolderIsSyncedBeforeTheBatchFinishes) {
    ScratchDir dir;
    const std::string jpeg = test::text_of(test::jpeg_bytes(test::gradient_image(96, 64, ChannelLayout::Rgb), 98));
    // One file in each folder, so a sync of one folder cannot pass for the other.
    const std::vector<std::filesystem::path> inputs = {dir.write("a/x.jpg", jpeg), dir.write("b/y.jpg", jpeg)};
    BatchSettings settings;
    settings.quality = Quality::mid();
    settings.concurrency.threads = 2;
    settings.per_file_timeout_sec = 0;

    Recorded recorded;
    platform::observe_file_events([&](const FileEvent& e) {
        std::lock_guard lock(recorded.mutex);
        recorded.events.push_back(test::with_resolved_paths(e));
    });
    FinishMarkingSink sink(recorded);
    BatchControl control;
    const std::vector<FileResult> results = run_batch(inputs, settings, control, sink);
    // Removes the observer while `recorded`, which it refers to, still exists.
    platform::observe_file_events({});

    ASSERT_EQ(results.size(), 2u);
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.string());
        // The list size stands for "no such rename"; if several match, the last one is kept.
        std::size_t renamed = recorded.events.size();
        for (std::size_t i = 0; i < recorded.events.size(); ++i) {
            const FileEvent& e = recorded.events[i];
            if (e.kind == FileEventKind::Rename && e.to == test::resolved(input)) renamed = i;
        }
        ASSERT_LT(renamed, recorded.events.size()) << "not replaced";
        bool synced = false;
        // Only a sync after the rename and before the finish counts: with the rename at 5 and
        // at_finish at 9, events 6 to 8 are searched. Without a reported finish at_finish stays 0,
        // nothing is searched and the check fails.
        for (std::size_t i = renamed + 1; i < recorded.at_finish; ++i) {
            const FileEvent& e = recorded.events[i];
            synced = synced || (e.kind == FileEventKind::FolderSync && e.path == test::resolved(input.parent_path()));
        }
        EXPECT_TRUE(synced);
    }
}

}  // namespace
}  // namespace pixlane
