// The commands the page calls (window/page_names.h), independent of how the
// window shell carries them: a command name and its JSON argument object in,
// a JSON result or an error text out through a reply callback. Every command
// but optimize_paths replies before dispatch returns; optimize_paths replies
// from its batch thread once the batch and all of its events are through,
// with the summary and the failures only (batch_reply_json). batch_status
// answers what a page loaded anew needs to draw the latest batch
// (BatchRecord::status_json); pause_optimization answers {"in_progress":
// files still being written}.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

    // For the end of the program while batches may still run: cancels them,
    // waits at most `bound` for them to end (a file being written is
    // finished and renamed or removed by its worker), then removes the
    // temporary files of workers still writing, and from then on no new one
    // is created. True when no batch was left running.
    bool shut_down(std::chrono::milliseconds bound);

    // Batches started and not ended yet; shared with their threads, which
    // may outlive the bridge.
    struct RunningBatches {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };

private:
    AppState& state_;
    EventEmitter emitter_;
    BatchOptions batch_options_;
    std::shared_ptr<RunningBatches> running_ = std::make_shared<RunningBatches>();
};

}  // namespace pixlane
