// The eight commands the page calls, independent of how the window shell
// carries them: a command name and its JSON argument object in, a JSON result
// or an error text out through a reply callback. Every command but
// optimize_paths replies before dispatch returns; optimize_paths replies from
// its batch thread once the batch and all of its events are through.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "window/app_state.h"
#include "engine/executor.h"
#include "window/progress_forwarder.h"

namespace pixlane {

struct CommandReply {
    bool ok = false;
    std::string text;  // JSON text when ok, else the error text
};

using ReplyFn = std::function<void(CommandReply)>;

class CommandBridge {
public:
    // `batch_options` lets tests substitute the per-file work; the shell
    // passes the defaults.
    CommandBridge(AppState& state, EventEmitter emitter, BatchOptions batch_options = {});

    // Never throws; `reply` is called exactly once, possibly on another thread.
    void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply);

private:
    AppState& state_;
    EventEmitter emitter_;
    BatchOptions batch_options_;
};

}  // namespace pixlane
