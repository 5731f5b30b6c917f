/*
 * Answers the page's named calls, each with JSON arguments, through a reply function. dispatch
 * parses the arguments, looks up the command and replies on the calling thread, except for a batch
 * that starts: that one moves to a detached thread, which runs it, stores the answer in the shared
 * record and replies itself. Batches and commands meet only in shared objects: the control's
 * flags, the record and a count of running batches. shut_down sets the cancel flag and waits for
 * that count to reach zero, but no longer than its bound.
 */
#include "window/command_bridge.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "window/settings_json.h"
#include "optimizer/image_format.h"
#include "optimizer/temp_files.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "util/text.h"
#include "window/batch_record.h"
#include "window/page_names.h"

namespace pixlane {
namespace {

using Json = nlohmann::json;

constexpr unsigned kFallbackCpus = 4;

CommandReply ok_json(const Json& value) { return {true, value.dump()}; }
CommandReply ok_null() { return {true, "null"}; }
// The text of a failed reply is a plain message, while a successful reply carries JSON text.
CommandReply fail(std::string text) { return {false, std::move(text)}; }

std::string invalid_arg(std::string_view command, std::string_view arg, std::string_view detail) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// For a key `path` missing from a command `c` this gives: invalid args `path` for command `c`:
// missing required key `path`.
std::string missing_arg(std::string_view command, std::string_view arg) {
    return invalid_arg(command, arg, "missing required key `" + std::string(arg) + "`");
}

// The argument object; absent or null arguments count as an empty object.
Result<Json> parse_args(std::string_view command, std::string_view text) {
    if (text.empty()) return Json::object();
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before the result is used.
    Json args = Json::parse(text, nullptr, false);
    if (args.is_discarded()) return Error{"invalid args for command `" + std::string(command) + "`: not JSON"};
    if (args.is_null()) return Json::object();
    // The argument readers look keys up by name, so an array such as [1] is refused here with
    // "expected an object, found array".
    if (!args.is_object()) {
        return Error{"invalid args for command `" + std::string(command) + "`: expected an object, found " +
                     std::string(args.type_name())};
    }
    return args;
}

Result<std::string> string_arg(const Json& args, std::string_view command, const char* name) {
    const auto it = args.find(name);
    if (it == args.end()) return Error{missing_arg(command, name)};
    // A key that is present with the wrong type gets its own message: {"path": 5} gives "expected
    // a string, found number". A null value is refused the same way and does not count as missing.
    if (!it->is_string()) {
        return Error{invalid_arg(command, name, std::string("expected a string, found ") + it->type_name())};
    }
    return it->get<std::string>();
}

Result<std::vector<std::filesystem::path>> paths_arg(const Json& args, std::string_view command, const char* name) {
    const auto it = args.find(name);
    if (it == args.end()) return Error{missing_arg(command, name)};
    if (!it->is_array()) {
        return Error{invalid_arg(command, name, std::string("expected an array of strings, found ") + it->type_name())};
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(it->size());
    for (const Json& item : *it) {
        // One element that is not a string rejects the whole list, so a batch never starts on part
        // of what was asked. An empty array passes and gives an empty list.
        if (!item.is_string()) {
            return Error{
                invalid_arg(command, name,
                            std::string("expected an array of strings, found an element of type ") + item.type_name())};
        }
        paths.push_back(path_from_utf8(item.get<std::string>()));
    }
    return paths;
}

Result<BatchSettings> settings_arg(const Json& args, std::string_view command, const char* name) {
    const auto it = args.find(name);
    if (it == args.end()) return Error{missing_arg(command, name)};
    auto settings = settings_from_json(*it);
    if (!settings) return Error{invalid_arg(command, name, settings.error())};
    return settings;
}

CommandReply system_info() {
    const unsigned reported = platform::processor_count();
    // The ordered variant writes the keys in the order they are set here; the plain one would sort
    // them.
    nlohmann::ordered_json info;
    info["total_cpus"] = reported == 0 ? kFallbackCpus : reported;
    info["version"] = PIXLANE_VERSION;
    return {true, info.dump()};
}

CommandReply supported_formats() {
    Json list = Json::array();
    for (std::string_view ext : kSupportedExtensions) list.push_back(ext);
    return ok_json(list);
}

// Starts the desktop's opener on a path known to exist.
CommandReply open_existing(const std::filesystem::path& path) {
    if (Status started = platform::open_with_desktop(path); !started)
        return fail("explorer起動失敗: " + started.error());
    return ok_null();
}

CommandReply open_path_external(std::string_view command, const Json& args) {
    auto text = string_arg(args, command, "path");
    if (!text) return fail(text.error());
    const std::filesystem::path path = path_from_utf8(text.value());
    // Metadata that cannot be read counts as absent; the reason is not shown.
    std::error_code ec;
    // This overload reports errors through ec and does not throw for them. It follows symbolic
    // links, so a link whose target is gone counts as absent.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return fail("ファイルが存在しない: " + text.value());
    return open_existing(path);
}

CommandReply open_diagnostic_dir() {
    const std::filesystem::path dir = platform::diagnostic_dir();
    // Created first, because open_existing expects a path that exists.
    if (Status created = platform::create_directories(dir); !created) {
        return fail("ディレクトリ作成失敗: " + created.error());
    }
    return open_existing(dir);
}

// Counts a batch as running for as long as it lives.
class RunningBatch {
public:
    explicit RunningBatch(std::shared_ptr<CommandBridge::RunningBatches> running) : running_(std::move(running)) {
        std::lock_guard lock(running_->mutex);
        ++running_->count;
    }
    // Moving empties the source's pointer, and the destructor skips an empty one. However often
    // the object is handed along on its way into the thread, the batch is counted once and
    // uncounted once.
    RunningBatch(RunningBatch&& other) noexcept = default;
    RunningBatch(const RunningBatch&) = delete;
    RunningBatch& operator=(const RunningBatch&) = delete;
    RunningBatch& operator=(RunningBatch&&) = delete;
    ~RunningBatch() {
        if (!running_) return;
        {
            std::lock_guard lock(running_->mutex);
            --running_->count;
        }
        running_->ended.notify_all();
    }

private:
    // Shared ownership keeps the mutex and the condition variable alive for a detached batch
    // thread that outlasts the bridge, as can happen when shut_down runs out of time.
    std::shared_ptr<CommandBridge::RunningBatches> running_;
};

// The batch's answer to the page, with the result list already freed.
CommandReply run_batch_to_reply(const std::vector<std::filesystem::path>& inputs, const BatchSettings& settings,
                                BatchControl& control, BatchRecord& record, EventEmitter emitter,
                                const BatchOptions& options) {
    try {
        ProgressForwarder forwarder(std::move(emitter));
        RecordedSink sink(record, forwarder);
        CommandReply answer;
        {
            // The results live only in this inner block, so a long list is freed before the wait
            // for the remaining events.
            const std::vector<FileResult> results = run_batch(inputs, settings, control, sink, options);
            auto json = batch_reply_json(results, record.finished_json());
            // No JSON means that a failed file's path could not be written as text. The page then
            // gets an error even though the batch itself ran to its end.
            answer = json ? CommandReply{true, std::move(*json)}
                          : fail("a result path is not valid Unicode and cannot be written as JSON");
        }
        // Recorded before the last events reach the page: a page that sees
        // "finished" and asks for the batch finds the answer.
        record.end(answer.ok ? answer.text : "null");
        forwarder.close_and_drain();
        return answer;
    } catch (const std::exception& e) {
        // Without this call the record would go on reporting a running batch. It stores null
        // because the error message is not JSON and would break the status text.
        record.end("null");
        return fail(std::string("バックグラウンド処理失敗: ") + e.what());
    } catch (...) {
        record.end("null");
        return fail("バックグラウンド処理失敗: unknown error");
    }
}

// Runs one batch on the calling thread (the batch's own thread) and replies
// once the forwarder has emitted every event, "finished" included.
void run_batch_and_reply(std::vector<std::filesystem::path> inputs, BatchSettings settings,
                         std::shared_ptr<BatchControl> control, std::shared_ptr<BatchRecord> record,
                         EventEmitter emitter, BatchOptions options, ReplyFn reply, RunningBatch running) {
    (void)running;  // ends with this call
    platform::set_current_thread_name("pixlane-batch");
    // The inputs and settings are lent by reference from this frame, which owns them. When the
    // call returns, the sink, the forwarder and the results are gone, so their memory is part of
    // what is released next.
    CommandReply answer = run_batch_to_reply(inputs, settings, *control, *record, std::move(emitter), options);
    // What the batch freed goes back to the system before the window idles.
    platform::release_free_memory();
    reply(std::move(answer));
}

}  // namespace

CommandBridge::CommandBridge(AppState& state, EventEmitter emitter, BatchOptions batch_options)
    : state_(state), emitter_(std::move(emitter)), batch_options_(std::move(batch_options)) {}

// Both views are used only until this call returns; a batch thread receives owned values instead.
// For a batch that started, the reply comes later and from another thread.
void CommandBridge::dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) {
    // The firewall of the page's calls: whatever goes wrong becomes a rejected call.
    try {
        // Parsed before the name is looked up, so malformed arguments fail even a command that
        // takes none, and an unknown command with bad JSON reports the JSON.
        auto args = parse_args(name, args_json);
        if (!args) return reply(fail(args.error()));
        const std::optional<Command> command = command_named(name);
        if (!command) return reply(fail("command " + std::string(name) + " not found"));
        BatchControl& control = *state_.control;

        switch (*command) {
            case Command::SystemInfo: return reply(system_info());
            case Command::SupportedFormats: return reply(supported_formats());
            case Command::PauseOptimization:
                control.pause.exchange(true);
                // Read after the flag is set: from here the count only falls.
                return reply({true, R"({"in_progress":)" + std::to_string(control.files_in_progress.load()) + "}"});
            case Command::BatchStatus: return reply({true, state_.record->status_json(control)});
            case Command::ResumeOptimization: control.pause.exchange(false); return reply(ok_null());
            case Command::CancelOptimization:
                // Cancel first, so a worker woken from the pause sees it.
                control.cancel.exchange(true);
                control.pause.exchange(false);
                return reply(ok_null());
            case Command::OpenPathExternal: return reply(open_path_external(name, args.value()));
            case Command::OpenDiagnosticDir: return reply(open_diagnostic_dir());
            case Command::OptimizePaths: {
                // Both arguments are checked before any shared state changes, so a refused call
                // leaves the flags and the record of the latest batch untouched.
                auto inputs = paths_arg(args.value(), name, "inputs");
                if (!inputs) return reply(fail(inputs.error()));
                auto settings = settings_arg(args.value(), name, "settings");
                if (!settings) return reply(fail(settings.error()));
                // A previous batch's cancel or pause does not carry over.
                control.cancel.exchange(false);
                control.pause.exchange(false);
                // Before the call returns, so a page asking right after sees this batch.
                state_.record->begin(inputs.value());
                try {
                    // The RunningBatch is built here, on the calling thread, so the batch is
                    // already counted when dispatch returns and a shut_down right afterwards waits
                    // for it. The emitter, the options and the reply are copied: later batches
                    // need the first two, and the handler below still needs the reply if no thread
                    // can be created.
                    std::thread(run_batch_and_reply, std::move(inputs).value(), std::move(settings).value(),
                                state_.control, state_.record, emitter_, batch_options_, reply, RunningBatch(running_))
                        .detach();
                } catch (const std::exception& e) {
                    // Takes back the begin above, since no thread will ever end this batch.
                    state_.record->end("null");
                    reply(fail(std::string("バックグラウンド処理失敗: ") + e.what()));
                }
                // No reply here: the batch thread now owes it.
                return;
            }
        }
    } catch (const std::exception& e) {
        reply(fail("command " + std::string(name) + " failed: " + e.what()));
    } catch (...) {
        reply(fail("command " + std::string(name) + " failed"));
    }
}

bool CommandBridge::shut_down(std::chrono::milliseconds bound) {
    BatchControl& control = *state_.control;
    // Cancel is set before the pause is lifted, as in the cancel command, so that a woken worker
    // does not take up another file.
    control.cancel.exchange(true);
    control.pause.exchange(false);
    bool ended = false;
    {
        std::unique_lock lock(running_->mutex);
        // The count is tested before any waiting, so with no batch running this returns true at
        // once. Waiting releases the mutex, which lets a finishing batch lower the count. When the
        // bound runs out with a batch still counted, the result is false.
        ended = running_->ended.wait_for(lock, bound, [this] { return running_->count == 0; });
    }
    (void)remove_temp_files_in_flight();
    return ended;
}

}  // namespace pixlane
