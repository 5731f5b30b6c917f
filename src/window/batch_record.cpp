/*
 * Keeps the latest batch as ready-made JSON fragments behind one mutex and joins them into a
 * status text on request. begin clears what the previous batch left, RecordedSink hands each event
 * to note before passing it on, and end stores the answer. A batch has to call them in that order,
 * reading finished_json shortly before end, because batch_reply_json builds the answer around it.
 */
#include "window/batch_record.h"

#include <nlohmann/json.hpp>

#include "window/progress_json.h"
#include "util/text.h"

namespace pixlane {

void BatchRecord::begin(const std::vector<std::filesystem::path>& inputs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& input : inputs) {
        // An input whose path is not valid Unicode is left out of the list; it does not stop the
        // batch.
        if (auto text = path_text(input)) list.push_back(std::move(*text));
    }
    std::string inputs_json = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    running_ = true;
    inputs_json_ = std::move(inputs_json);
    collecting_.reset();
    started_.reset();
    file_done_.reset();
    file_done_index_ = 0;
    finished_.reset();
    reply_ = "null";
}

void BatchRecord::note(const ProgressEvent& event) {
    if (std::holds_alternative<FileStartedEvent>(event)) return;
    const auto* done = std::get_if<FileDoneEvent>(&event);
    {
        // Events of two workers may come in the opposite order: the higher
        // index holds the later tally.
        std::lock_guard lock(mutex_);
        if (done && done->index < file_done_index_) return;
    }
    // Converted without the lock, so other workers and status calls are not held up meanwhile. The
    // price is that the index must be tested again below.
    std::optional<std::string> json = to_json(event);
    if (!json) return;
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<CollectingEvent>(event)) {
        collecting_ = std::move(json);
    } else if (std::holds_alternative<StartedEvent>(event)) {
        started_ = std::move(json);
        started_at_ = std::chrono::steady_clock::now();
    } else if (done) {
        // If 8 was stored while event 7 was being converted, 7 is dropped here.
        if (done->index < file_done_index_) return;
        file_done_index_ = done->index;
        file_done_ = std::move(json);
    } else {
        finished_ = std::move(json);
    }
}

void BatchRecord::end(std::string reply_json) {
    std::lock_guard lock(mutex_);
    running_ = false;
    // status_json inserts this text unquoted, so it must itself be valid JSON.
    reply_ = std::move(reply_json);
}

std::string BatchRecord::finished_json() const {
    std::lock_guard lock(mutex_);
    return finished_ ? *finished_ : "null";
}

std::string BatchRecord::status_json(const BatchControl& control) const {
    std::lock_guard lock(mutex_);
    std::string out = R"({"running":)";
    out += running_ ? "true" : "false";
    out += R"(,"paused":)";
    // The control is shared by all batches, so its flag says nothing about this record once the
    // batch has ended.
    out += running_ && control.pause.load() ? "true" : "false";
    out += R"(,"in_progress":)" + std::to_string(running_ ? control.files_in_progress.load() : 0);
    std::int64_t elapsed_ms = 0;
    if (running_ && started_) {
        elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at_)
                .count();
    }
    out += R"(,"elapsed_ms":)" + std::to_string(elapsed_ms);
    out += R"(,"inputs":)" + inputs_json_ + R"(,"events":[)";
    bool first = true;
    for (const auto* event : {&collecting_, &started_, &file_done_, &finished_}) {
        if (!*event) continue;
        if (!first) out += ',';
        first = false;
        out += **event;
    }
    out += R"(],"reply":)" + reply_ + "}";
    return out;
}

void RecordedSink::emit(ProgressEvent event) {
    // The record never fails the batch: an event it cannot keep is left out.
    try {
        // Must run before the move below, which may leave the event empty.
        record_.note(event);
    } catch (...) {}
    next_.emit(std::move(event));
}

std::optional<std::string> batch_reply_json(const std::vector<FileResult>& results, const std::string& finished_json) {
    std::vector<FileResult> failures;
    for (const FileResult& r : results) {
        // Of five results with one failed and two cancelled, only the failed one is listed.
        if (!r.success && !r.cancelled) failures.push_back(r);
    }
    auto failed = to_json(failures);
    if (!failed) return std::nullopt;
    return R"({"summary":)" + finished_json + R"(,"failures":)" + *failed + "}";
}

}  // namespace pixlane
