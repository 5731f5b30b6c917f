// What the page needs to draw the latest batch again when it is loaded anew
// (its web process ended, or it was reloaded): the inputs, the latest event
// of each kind and, once the batch ended, what its start call answered. One
// record serves the window's whole run; each batch starts it afresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch_control.h"
#include "model/progress.h"

namespace pixlane {

class BatchRecord {
public:
    void begin(const std::vector<std::filesystem::path>& inputs);
    // Any thread, any time during the batch.
    void note(const ProgressEvent& event);
    // The start call's answer: the batch and every event of it are through.
    void end(std::string reply_json);
    // The latest "finished" event as JSON, "null" before there is one.
    std::string finished_json() const;

    // {"running", "paused", "in_progress", "elapsed_ms", "inputs", "events",
    // "reply"}: `elapsed_ms` since "started" (0 before it and once the batch
    // ended); `events` in the order collecting, started, file_done (the
    // highest index so far), finished, each one present once it occurred;
    // `reply` null until the batch ended. With no batch yet, no events.
    std::string status_json(const BatchControl& control) const;

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    std::string inputs_json_ = "[]";
    std::optional<std::string> collecting_;
    std::optional<std::string> started_;
    std::chrono::steady_clock::time_point started_at_;
    std::optional<std::string> file_done_;
    std::uint64_t file_done_index_ = 0;
    std::optional<std::string> finished_;
    std::string reply_ = "null";
};

// Hands each event to the record, then on to the next sink.
class RecordedSink final : public ProgressSink {
public:
    RecordedSink(BatchRecord& record, ProgressSink& next) : record_(record), next_(next) {}
    void emit(ProgressEvent event) override;

private:
    BatchRecord& record_;
    ProgressSink& next_;
};

// The start call's answer: {"summary": the "finished" event's JSON,
// "failures": the failed files' results in list order}; only what the page
// shows at the end, never the whole list. None when a path cannot be written
// as text.
std::optional<std::string> batch_reply_json(const std::vector<FileResult>& results, const std::string& finished_json);

}  // namespace pixlane
