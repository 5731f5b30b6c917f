// The page's commands through the transport-independent dispatcher: results,
// argument errors, the shared flags, a real batch on disk with its events and
// reply order, and the desktop opener started with an argument vector.
#include "window/command_bridge.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "window/settings_json.h"
#include "optimizer/image_format.h"
#include "optimizer/temp_files.h"
#include "platform/platform.h"
#include "support/per_file_tasks.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"

namespace pixlane {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Collects what the bridge emits, in emission order.
class EventLog {
public:
    // The returned callable keeps a pointer to this log, so the log must outlive the bridge it is
    // given to. The tests declare the log before the bridge, which destroys the bridge first.
    EventEmitter emitter() {
        return [this](const std::string& name, const std::string& payload) {
            // Batch events may arrive on another thread while the test reads. Both vectors grow
            // under one lock, so entry i of names_ and entry i of payloads_ belong to the same
            // event.
            std::lock_guard lock(mutex_);
            names_.push_back(name);
            payloads_.push_back(Json::parse(payload));
        };
    }
    // Returns a copy made under the lock, so a caller can walk the events while a batch is still
    // adding more.
    std::vector<Json> payloads() const {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<Json> payloads_;
};

struct Reply {
    CommandReply reply;
    std::size_t events_before_reply = 0;  // events emitted when the reply came
};

// Calls a command and waits for its reply (the bound only keeps a hung
// batch from hanging the suite).
Reply call(CommandBridge& bridge, EventLog& log, std::string_view name, const Json& args = Json::object()) {
    // Held by shared_ptr so that the callback stays copyable, which a lambda owning a std::promise
    // would not be, and so that a reply coming after the timeout still finds a promise to set.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bridge.dispatch(name, args.dump(), [promise, &log](CommandReply r) {
        // The events are counted inside the callback, at the moment of the reply. Counting after
        // future.get() would also take in events emitted later and hide a reply that came too
        // early.
        promise->set_value({std::move(r), log.payloads().size()});
    });
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "no reply from " << name;
        return {};
    }
    return future.get();
}

std::vector<std::string> types_of(const std::vector<Json>& events) {
    std::vector<std::string> types;
    // at() throws when an event has no "type", so a malformed event fails the test instead of
    // being skipped.
    for (const Json& e : events) types.push_back(e.at("type").get<std::string>());
    return types;
}

// Default settings with only the thread count chosen, in the JSON form the page sends. One thread
// makes the order of work predictable; the argument tests damage single fields of the result.
Json settings_json(std::uint64_t threads) {
    BatchSettings s;
    s.concurrency.threads = threads;
    return settings_to_json(s);
}

using test::ok_outcome;
using test::with_task;

// Sets an environment variable for one test and puts the old value back.
using test::ScopedEnv;

TEST(CommandBridge, SystemInfoAndSupportedFormats) {
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());

    const Reply info = call(bridge, log, "system_info");
    ASSERT_TRUE(info.reply.ok) << info.reply.text;
    const unsigned reported = platform::processor_count();
    // A processor count of 0 means the platform could not tell, and the command then reports 4.
    // With 8 processors the text is {"total_cpus":8,"version":"0.1.0"}.
    const unsigned expected_cpus = reported == 0 ? 4u : reported;
    // Compared as text rather than as parsed JSON, so the key order and the lack of spaces are
    // fixed as well.
    EXPECT_EQ(info.reply.text, R"({"total_cpus":)" + std::to_string(expected_cpus) + R"(,"version":"0.1.0"})");

    // The arguments are JSON null here instead of the empty object that call() sends by default; a
    // command without arguments accepts both.
    const Reply formats = call(bridge, log, "supported_formats", nullptr);
    ASSERT_TRUE(formats.reply.ok) << formats.reply.text;
    EXPECT_EQ(Json::parse(formats.reply.text), Json::parse(R"(["jpg","jpeg","jpe","jfif","png","gif","webp"])"));
    // Ties the reply to the constant: the list above has 7 entries, so an extension added to
    // kSupportedExtensions makes this test fail until the list is extended.
    EXPECT_EQ(Json::parse(formats.reply.text).size(), kSupportedExtensions.size());
    EXPECT_TRUE(log.payloads().empty());
}

TEST(CommandBridge, MismatchedArgumentsNameTheCommandAndTheArgument) {
    Json no_quality = settings_json(1);
    no_quality.erase("quality");
    Json bad_variant = settings_json(1);
    bad_variant["output_format"] = "jpg";
    const std::string cmd = "for command `optimize_paths`: ";
    // Each row has a single fault, so the table does not fix which error is reported first when
    // several arguments are wrong. When the arguments as a whole are not an object, the message
    // names the command but no argument.
    const struct Case {
        std::string name;
        Json args;
        std::string error;
    } cases[] = {
        {"optimize_paths",
         {{"settings", settings_json(1)}},
         "invalid args `inputs` " + cmd + "missing required key `inputs`"},
        {"optimize_paths",
         {{"inputs", "a.jpg"}, {"settings", settings_json(1)}},
         "invalid args `inputs` " + cmd + "expected an array of strings, found string"},
        {"optimize_paths",
         {{"inputs", {"a.jpg", 3}}, {"settings", settings_json(1)}},
         "invalid args `inputs` " + cmd + "expected an array of strings, found an element of type number"},
        {"optimize_paths",
         {{"inputs", Json::array()}},
         "invalid args `settings` " + cmd + "missing required key `settings`"},
        {"optimize_paths",
         {{"inputs", Json::array()}, {"settings", no_quality}},
         "invalid args `settings` " + cmd + "missing field `quality`"},
        {"optimize_paths",
         {{"inputs", Json::array()}, {"settings", bad_variant}},
         "invalid args `settings` " + cmd + settings_from_json(bad_variant).error()},
        {"open_path_external", Json::object(),
         "invalid args `path` for command `open_path_external`: missing required key `path`"},
        {"open_path_external",
         {{"path", 7}},
         "invalid args `path` for command `open_path_external`: expected a string, found number"},
        {"optimize_paths", Json::array(), "invalid args for command `optimize_paths`: expected an object, found array"},
        {"delete_everything", Json::object(), "command delete_everything not found"},
    };
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());
    // The row for this variant takes its expected text from settings_from_json itself, so the
    // table only shows that the bridge passes that text on. This check fixes how the text begins.
    EXPECT_TRUE(settings_from_json(bad_variant).error().starts_with("unknown variant `jpg`"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Reply r = call(bridge, log, c.name, c.args);
        EXPECT_FALSE(r.reply.ok);
        EXPECT_EQ(r.reply.text, c.error);
    }
    // A rejected call runs nothing.
    EXPECT_TRUE(log.payloads().empty());
}

TEST(CommandBridge, CancelWakesPausedWorkersAndTheRestIsCancelled) {
    test::ScratchDir dir;
    // Sizes of 100, 99 and 98 bytes give the three files a definite order by size.
    for (int i = 0; i < 3; ++i) dir.write("f" + std::to_string(i) + ".jpg", std::string(100 - i, 'x'));

    // One mutex and one condition variable serve two handshakes: the worker sets first_entered to
    // say it holds a file, and the test sets release_first to let it go on. They are declared
    // before the bridge so that they outlive the task using them.
    std::mutex mutex;
    std::condition_variable changed;
    bool first_entered = false;
    bool release_first = false;
    int calls = 0;
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter(),
                         with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                             const std::filesystem::path& p = item.path;
                             std::unique_lock lock(mutex);
                             // Counted under the lock. Only the first call blocks; the count
                             // ending at 1 proves that the other two files never reached the task.
                             if (++calls == 1) {
                                 first_entered = true;
                                 changed.notify_all();
                                 // Waiting gives up the mutex, which lets the test thread lock it
                                 // to see first_entered and to set release_first. The predicate is
                                 // needed because both sides share one condition variable.
                                 changed.wait(lock, [&] { return release_first; });
                             }
                             return ok_outcome(p);
                         }));

    // call() blocks until the batch replies, so the batch is started from a second thread while
    // this one pauses, inspects and cancels it.
    auto done = std::async(std::launch::async, [&] {
        return call(bridge, log, "optimize_paths", {{"inputs", {dir.path().string()}}, {"settings", settings_json(1)}});
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers the case where the worker entered and notified before this wait
        // began.
        changed.wait(lock, [&] { return first_entered; });
    }
    // The worker holds the first file; pause keeps it from starting the next.
    const Reply paused = call(bridge, log, "pause_optimization");
    ASSERT_TRUE(paused.reply.ok);
    // The one file in progress is the one the worker is holding: a pause does not interrupt work
    // already begun.
    EXPECT_EQ(paused.reply.text, R"({"in_progress":1})");
    {
        std::lock_guard lock(mutex);
        release_first = true;
    }
    changed.notify_all();
    std::this_thread::sleep_for(150ms);  // let the worker reach its pause loop
    EXPECT_TRUE(state.control->pause.load());
    // A page loaded now sees the batch running and paused, with nothing in
    // progress, and the first file's completion among its events.
    const Json status = Json::parse(call(bridge, log, "batch_status").reply.text);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["paused"], true);
    // The first file has returned and the pause keeps the second from starting, so the count went
    // from 1 to 0 while the batch still runs.
    EXPECT_EQ(status["in_progress"], 0);
    EXPECT_EQ(status["inputs"], Json::array({dir.path().string()}));
    EXPECT_EQ(types_of(status["events"]), (std::vector<std::string>{"collecting", "started", "file_done"}));
    // Index 2 is the "file_done" event, as the list of types just checked shows. It was emitted
    // after the pause, so it carries the paused state.
    EXPECT_EQ(status["events"][2]["paused"], true);
    EXPECT_EQ(status["events"][2]["in_progress"], 0);
    EXPECT_EQ(status["reply"], nullptr);
    // Cancelled without a resume, so the worker has to leave its pause loop because of the cancel
    // alone. If it stayed there, the call on the other thread would run into its 60 second bound.
    ASSERT_TRUE(call(bridge, log, "cancel_optimization").reply.ok);

    const Reply r = done.get();
    ASSERT_TRUE(r.reply.ok) << r.reply.text;
    const Json reply = Json::parse(r.reply.text);
    EXPECT_EQ(reply["failures"], Json::array()) << "cancelled files are not failures";
    // One finished file and two cancelled ones account for all three inputs.
    EXPECT_EQ(reply["summary"]["success_count"], 1);
    EXPECT_EQ(reply["summary"]["cancelled_count"], 2);
    EXPECT_EQ(calls, 1);
    // The status outlives the batch: a page loaded after the end still gets the events and the
    // same reply the caller received.
    const Json ended = Json::parse(call(bridge, log, "batch_status").reply.text);
    EXPECT_EQ(ended["running"], false);
    EXPECT_EQ(ended["paused"], false);
    EXPECT_EQ(types_of(ended["events"]), (std::vector<std::string>{"collecting", "started", "file_done", "finished"}));
    EXPECT_EQ(ended["reply"], reply);
    const Json finished = log.payloads().back();
    EXPECT_EQ(finished["type"], "finished");
    EXPECT_EQ(finished["cancelled_count"], 2);
    EXPECT_EQ(finished["was_cancelled"], true);
    // No resume was sent, so the end of the batch has to clear the pause flag by itself.
    EXPECT_FALSE(state.control->pause.load());
}

TEST(CommandBridge, FlagsSetOutsideABatchDoNotCarryOver) {
    test::ScratchDir dir;
    dir.write("a.jpg", "xx");
    dir.write("b.png", "xxx");
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter(),
                         with_task([](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                             return ok_outcome(item.path);
                         }));
    const Json before = Json::parse(call(bridge, log, "batch_status").reply.text);
    EXPECT_EQ(before, Json::parse(R"({"running":false,"paused":false,"in_progress":0,"elapsed_ms":0,"inputs":[],)"
                                  R"("events":[],"reply":null})"));
    // With no batch running, a pause still succeeds and reports nothing in progress.
    EXPECT_EQ(call(bridge, log, "pause_optimization").reply.text, R"({"in_progress":0})");
    ASSERT_TRUE(call(bridge, log, "cancel_optimization").reply.ok);
    // The cancel flag really is set before the batch starts, so the batch below has a leftover
    // request to discard.
    EXPECT_TRUE(state.control->cancel.load());
    EXPECT_FALSE(state.control->pause.load());
    // Pausing once more after the cancel puts both kinds of request ahead of the batch.
    ASSERT_TRUE(call(bridge, log, "pause_optimization").reply.ok);

    const Reply r =
        call(bridge, log, "optimize_paths", {{"inputs", {dir.path().string()}}, {"settings", settings_json(2)}});
    ASSERT_TRUE(r.reply.ok) << r.reply.text;
    const Json reply = Json::parse(r.reply.text);
    // A leftover cancel would lower this count, and a leftover pause would keep the call waiting
    // until its bound. Two successes show that neither reached the new batch.
    EXPECT_EQ(reply["summary"]["success_count"], 2) << reply.dump();
    EXPECT_EQ(log.payloads().back()["was_cancelled"], false);

    ASSERT_TRUE(call(bridge, log, "resume_optimization").reply.ok);
    EXPECT_FALSE(state.control->pause.load());
}

TEST(CommandBridge, RealBatchEmitsInOrderAndRepliesAfterFinished) {
    test::ScratchDir dir;
    // No task is passed to this bridge, so the real optimizer runs and needs an image that decodes
    // and can still shrink.
    const auto jpeg = test::jpeg_bytes(test::gradient_image(160, 120, ChannelLayout::Rgb), 98);
    ASSERT_FALSE(jpeg.empty());
    const auto photo = dir / "photos" / "a photo.jpg";
    std::filesystem::create_directories(photo.parent_path());
    test::write_bytes(photo, jpeg);
    dir.write("photos/notes.txt", "not an image");

    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());
    const Reply r =
        call(bridge, log, "optimize_paths", {{"inputs", {(dir / "photos").string()}}, {"settings", settings_json(1)}});
    ASSERT_TRUE(r.reply.ok) << r.reply.text;

    const auto events = log.payloads();
    EXPECT_EQ(r.events_before_reply, events.size()) << "the reply came before every event was emitted";
    for (const auto& name : log.names()) EXPECT_EQ(name, "pixlane://progress");
    auto types = types_of(events);
    // Four is the least possible: one "collecting" and the three events of the tail. An assertion,
    // because the code below indexes into the list.
    ASSERT_GE(types.size(), 4u);
    // Any number of "collecting" first, then the fixed tail of a one-file
    // batch ("file_started" is throttled and may or may not come).
    std::size_t i = 0;
    while (i < types.size() && types[i] == "collecting") ++i;
    // Guards the events[i - 1] below, which would wrap around to a huge index if no "collecting"
    // had come.
    ASSERT_GE(i, 1u);
    // The last "collecting" event has the final count. It includes notes.txt, so 2 files were
    // scanned although the total further down is 1.
    EXPECT_EQ(events[i - 1]["scanned"], 2);
    std::vector<std::string> tail(types.begin() + static_cast<long>(i), types.end());
    std::erase(tail, "file_started");
    EXPECT_EQ(tail, (std::vector<std::string>{"started", "file_done", "finished"}));
    EXPECT_EQ(events.back()["total"], 1);
    EXPECT_EQ(events.back()["success_count"], 1);

    // The reply holds the summary as the page saw it, and no list of results.
    const Json reply = Json::parse(r.reply.text);
    EXPECT_EQ(reply, (Json{{"summary", events.back()}, {"failures", Json::array()}}));
    // The event before "finished" is the "file_done" of the only file, as the tail check
    // established.
    const Json& result = events[events.size() - 2]["result"];
    EXPECT_EQ(result["input_path"], photo.string());
    EXPECT_TRUE(result["success"].get<bool>()) << result.dump();
    EXPECT_EQ(result["before_size"], jpeg.size());
    const auto after = std::filesystem::file_size(photo);
    // Compared with the file on disk, which shows that the optimized image replaced the original
    // under the same path.
    EXPECT_EQ(result["after_size"], after);
    EXPECT_EQ(events[events.size() - 2]["done_bytes"], jpeg.size());
    // An unsigned difference, meaningful only when the file shrank; the check below that after is
    // smaller confirms it.
    EXPECT_EQ(events[events.size() - 2]["saved_bytes"], jpeg.size() - after);
    EXPECT_LT(after, jpeg.size());
    EXPECT_TRUE(test::libjpeg_decode(test::read_bytes(photo)).has_value());
}

// Of a large batch the reply carries the failures alone, in list order,
// each with its reason; successes and cancelled files stay out of it.
TEST(CommandBridge, ReplyCarriesEveryFailureAndNothingElse) {
    test::ScratchDir dir;
    // File i has 1000 + i bytes, so no two sizes are equal and the order by size is unambiguous.
    for (int i = 0; i < 300; ++i) dir.write("f" + std::to_string(i) + ".jpg", std::string(1000 + i, 'x'));
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter(),
                         with_task([](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                             const std::filesystem::path& p = item.path;
                             const std::string name = p.filename().string();
                             // Matches every i whose last digit is 7, from 7 and 17 up to 297: one
                             // in ten of 300 files, hence 30 failures and 270 successes.
                             if (name.ends_with("7.jpg")) return test::failed_outcome(p, "画像読込失敗: " + name);
                             return ok_outcome(p);
                         }));
    // Four threads may finish files out of turn, so the order of the failures has to come from the
    // list and not from completion.
    const Reply r =
        call(bridge, log, "optimize_paths", {{"inputs", {dir.path().string()}}, {"settings", settings_json(4)}});
    ASSERT_TRUE(r.reply.ok) << r.reply.text;
    const Json reply = Json::parse(r.reply.text);
    ASSERT_EQ(reply["failures"].size(), 30u);
    EXPECT_EQ(reply["summary"]["failed_count"], 30);
    EXPECT_EQ(reply["summary"]["success_count"], 270);
    for (const Json& f : reply["failures"]) {
        const std::string name = std::filesystem::path(f["input_path"].get<std::string>()).filename().string();
        EXPECT_EQ(f["error"], "画像読込失敗: " + name);
        EXPECT_FALSE(f["success"].get<bool>());
    }
    // Largest first, as the batch ran them: f297 (1297 bytes) leads.
    EXPECT_EQ(std::filesystem::path(reply["failures"][0]["input_path"].get<std::string>()).filename(), "f297.jpg");
    // Allows 400 bytes for each of 30 failures, 12000 in all. Spread over all 300 results that
    // would be 40 bytes each, too little for an entry with its path and fields.
    EXPECT_LT(r.reply.text.size(), 30u * 400u);
}

TEST(CommandBridge, EmptyInputsGiveCollectingFinishedAndAnEmptyList) {
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());
    const Reply r = call(bridge, log, "optimize_paths", {{"inputs", Json::array()}, {"settings", settings_json(0)}});
    ASSERT_TRUE(r.reply.ok) << r.reply.text;
    const auto events = log.payloads();
    EXPECT_EQ(Json::parse(r.reply.text), (Json{{"summary", events.back()}, {"failures", Json::array()}}));
    // Without files there is no "started" event. An assertion, because the checks below read both
    // entries by index.
    ASSERT_EQ(types_of(events), (std::vector<std::string>{"collecting", "finished"}));
    EXPECT_EQ(events[0]["scanned"], 0);
    EXPECT_EQ(events[1]["total"], 0);
    EXPECT_EQ(events[1]["elapsed_ms"], 0);
    EXPECT_EQ(events[1]["diagnostic_csv_path"], "");
}

// In the child: a batch whose one worker writes a temporary file and then
// either finishes within the wait (renaming it onto its output) or stays
// stuck past it. Exits 0 when the shut-down left no temporary file and a
// finished output complete.
[[noreturn]] void shut_down_during_a_batch(bool stuck) {
    test::ScratchDir dir;
    const auto image = dir.write("a.png", "original");
    std::filesystem::path temp;  // named by the worker before `writing` is set
    std::promise<void> writing;
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter(),
                         with_task([&](const WorkItem& item, const BatchSettings&, const ParallelFor&, WorkGate&) {
                             const std::filesystem::path& p = item.path;
                             Result<TempFile> file = TempFile::create_beside(p, temp);
                             // The child reports through its exit status: 2 when the temporary
                             // file could not be made or written, 3 when closing or renaming
                             // failed, 1 when a check at the end did not hold.
                             if (!file || !file.value().file().write(std::string_view("new image"))) std::_Exit(2);
                             // Set only once the file is on disk. It also orders the threads: the
                             // worker's write to temp happens before the main thread, woken by the
                             // future, reads it.
                             writing.set_value();
                             // The encoder at work; a stuck one never ends.
                             std::this_thread::sleep_for(stuck ? 1h : 300ms);
                             // Closed before the rename, so the output only takes its final name
                             // when its content is complete. rename_replace gives a true value on
                             // failure.
                             if (!file.value().file().close() || platform::rename_replace(temp, p)) std::_Exit(3);
                             return ok_outcome(p);
                         }));
    // Dispatched directly, because call() would wait for the reply and the shut-down has to come
    // in the middle of the batch.
    bridge.dispatch("optimize_paths", Json{{"inputs", {image.string()}}, {"settings", settings_json(1)}}.dump(),
                    [](CommandReply) {});
    // From here on the temporary file exists, so the shut-down meets a worker that is in the
    // middle of its output.
    writing.get_future().wait();
    // A stuck worker is waited for only this long; a finishing one is let
    // finish however slow the machine is.
    const bool ended = bridge.shut_down(stuck ? 200ms : 60s);
    // A non-empty temp shows that a temporary file was really made, so its absence from the
    // listing means it was renamed or removed. The image must be whole either way: old content if
    // stuck, new content if finished.
    const bool ok = ended == !stuck && !temp.empty() &&
                    test::folder_listing(dir.path()) == std::set<std::string>{"a.png"} && state.control->cancel.load() &&
                    test::read_all(image) == (stuck ? "original" : "new image");
    std::error_code ec;
    // Removed by hand because _Exit runs no destructors, so the ScratchDir would leave its folder
    // behind.
    std::filesystem::remove_all(dir.path(), ec);
    // Ends the process at once, including a worker still asleep; an ordinary return would destroy
    // objects that worker uses.
    std::_Exit(ok ? 0 : 1);
}

TEST(CommandBridge, ShutDownLetsAWritingWorkerFinishAndRemovesTheFileOfAStuckOne) {
    // This style starts the test program afresh for the child instead of continuing from a plain
    // fork, which suits a child that runs threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_during_a_batch(false), ::testing::ExitedWithCode(0), "") << "finishing worker";
    EXPECT_EXIT(shut_down_during_a_batch(true), ::testing::ExitedWithCode(0), "") << "stuck worker";
}

// A stand-in for xdg-open that records its arguments, one per line.
std::filesystem::path write_opener_stub(const test::ScratchDir& dir, const std::filesystem::path& record) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto stub = bin / "xdg-open";
    // The script writes the argument count, then each argument, to a ".part" file and renames it,
    // so a record that exists is complete. /bin/mv is given in full because PATH holds only the
    // stub's folder. The temporary stream closes at the end of this statement, before the script
    // can be run.
    std::ofstream(stub) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                        << (record.string() + ".part") << "'\n/bin/mv '" << record.string() + ".part"
                        << "' '" << record.string() << "'\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    return bin;
}

// The stub runs detached from the command; wait for its record.
std::string wait_for_record(const std::filesystem::path& record) {
    // Polls up to 500 times at 20 ms, about 10 seconds, and stops as soon as the record appears.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(20ms);
    return test::read_all(record);
}

TEST(CommandBridge, OpenersPassThePathAsOneUnmodifiedArgument) {
    test::ScratchDir dir;
    const auto record = dir / "opened.txt";
    // Replaces PATH entirely, so the stub is the only xdg-open that can be found and no real
    // program opens.
    ScopedEnv path_env("PATH", write_opener_stub(dir, record).string());
    // Spaces, a semicolon, a command substitution and quotes: a shell would split or run these.
    // Passed as one argument, they come back unchanged in the record with a count of 1.
    const auto appdata = dir / "app data; $(touch pwned) 'x'";
    ScopedEnv appdata_env("APPDATA", appdata.string());
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());

    // Missing paths are refused with the text as given, and nothing starts.
    for (const std::string& missing : {(dir / "no such; file").string(), std::string()}) {
        const Reply r = call(bridge, log, "open_path_external", {{"path", missing}});
        EXPECT_FALSE(r.reply.ok);
        EXPECT_EQ(r.reply.text, "ファイルが存在しない: " + missing);
    }
    // The opener runs detached, so one started by mistake gets time to leave its record before the
    // check that there is none.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(record));

    const Reply diag = call(bridge, log, "open_diagnostic_dir");
    ASSERT_TRUE(diag.reply.ok) << diag.reply.text;
    EXPECT_EQ(diag.reply.text, "null");
    // The test never creates this folder or its parent, so the command must have made both before
    // opening it.
    EXPECT_TRUE(std::filesystem::is_directory(appdata / "Pixlane"));
    EXPECT_EQ(wait_for_record(record), "1\n" + (appdata / "Pixlane").string() + "\n");
    // Otherwise the next wait would find this record at once and read the old path.
    std::filesystem::remove(record);

    const auto file = dir.write("a b;c.png", "x");
    const Reply opened = call(bridge, log, "open_path_external", {{"path", file.string()}});
    ASSERT_TRUE(opened.reply.ok) << opened.reply.text;
    EXPECT_EQ(wait_for_record(record), "1\n" + file.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(CommandBridge, OpenerFailuresCarryTheSystemText) {
    test::ScratchDir dir;
    std::filesystem::create_directories(dir / "empty-bin");
    // The folder exists but is empty, so looking up the opener fails with ENOENT.
    ScopedEnv path_env("PATH", (dir / "empty-bin").string());
    AppState state;
    EventLog log;
    CommandBridge bridge(state, log.emitter());

    // The file has to exist, or the command would refuse the path before trying to start an
    // opener.
    const auto file = dir.write("present.jpg", "x");
    const Reply no_opener = call(bridge, log, "open_path_external", {{"path", file.string()}});
    EXPECT_FALSE(no_opener.reply.ok);
    EXPECT_EQ(no_opener.reply.text, "explorer起動失敗: " + platform::os_error_text(ENOENT));

    // APPDATA below a regular file: the folder cannot be created.
    ScopedEnv appdata_env("APPDATA", (dir / "present.jpg" / "sub").string());
    const Reply no_dir = call(bridge, log, "open_diagnostic_dir");
    EXPECT_FALSE(no_dir.reply.ok);
    // Only the beginning and the closing bracket are checked, since the text between them comes
    // from the system.
    EXPECT_TRUE(no_dir.reply.text.starts_with("ディレクトリ作成失敗: ")) << no_dir.reply.text;
    EXPECT_TRUE(no_dir.reply.text.ends_with(")")) << no_dir.reply.text;
}

}  // namespace
}  // namespace pixlane
