/*
 * Writes progress events and lists of file results as JSON text for the page. to_json hands an
 * event to the event_json overload for its type, which starts from tagged() and adds that event's
 * fields; dump() then makes the text. A file result has the same form inside a "file_done" event
 * and in a list, because both go through file_result_json. Failure travels up as an empty
 * optional.
 */
#include "window/progress_json.h"

#include <nlohmann/json.hpp>

#include "util/text.h"
#include "window/page_names.h"

namespace pixlane {
namespace {

using Json = nlohmann::ordered_json;

// Every writer returns none as soon as one path cannot be written as text.

std::optional<Json> file_result_json(const FileResult& r) {
    auto input = path_text(r.input_path);
    auto output = path_text(r.output_path);
    if (!input || !output) return std::nullopt;
    // The ordered type writes members in the order they are assigned.
    Json j;
    j["input_path"] = std::move(*input);
    j["output_path"] = std::move(*output);
    j["before_size"] = r.before_size;
    j["after_size"] = r.after_size;
    j["success"] = r.success;
    j["skipped_no_benefit"] = r.skipped_no_benefit;
    j["cancelled"] = r.cancelled;
    // Written as null when there is no error, so the member is present in every result.
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    j["elapsed_ms"] = r.elapsed_ms;
    j["ending"] = file_ending_text(r.ending);
    return j;
}

template <class Event>
Json tagged() {
    Json j;
    // Assigned first so that it leads the object. The value follows from Event's position in the
    // variant: StartedEvent gives "started".
    j["type"] = progress_type<Event>();
    return j;
}

std::optional<Json> event_json(const CollectingEvent& e) {
    Json j = tagged<CollectingEvent>();
    j["scanned"] = e.scanned;
    // Tested for presence, not value: a count of 0 is written, while an absent one leaves the
    // member out.
    if (e.collected) j["collected"] = *e.collected;
    if (e.too_long_paths > 0) j["too_long_paths"] = e.too_long_paths;
    return j;
}

std::optional<Json> event_json(const StartedEvent& e) {
    Json j = tagged<StartedEvent>();
    j["total"] = e.total;
    j["threads"] = e.threads;
    j["skipped_large"] = e.skipped_large;
    j["total_bytes"] = e.total_bytes;
    return j;
}

std::optional<Json> event_json(const FileStartedEvent& e) {
    auto path = path_text(e.path);
    if (!path) return std::nullopt;
    Json j = tagged<FileStartedEvent>();
    j["path"] = std::move(*path);
    j["size"] = e.size;
    return j;
}

std::optional<Json> event_json(const FileDoneEvent& e) {
    // One unwritable path, input or output, drops the whole event, tally included.
    auto result = file_result_json(e.result);
    if (!result) return std::nullopt;
    Json j = tagged<FileDoneEvent>();
    j["index"] = e.index;
    j["total"] = e.total;
    j["result"] = std::move(*result);
    j["done_bytes"] = e.tally.done_bytes;
    j["saved_bytes"] = e.tally.saved_bytes;
    j["in_progress"] = e.tally.in_progress;
    j["paused"] = e.tally.paused;
    return j;
}

std::optional<Json> event_json(const FinishedEvent& e) {
    const BatchSummary& s = e.summary;
    Json j = tagged<FinishedEvent>();
    j["total"] = s.total;
    j["success_count"] = s.success_count;
    j["failed_count"] = s.failed_count;
    j["skipped_count"] = s.skipped_count;
    j["cancelled_count"] = s.cancelled_count;
    j["was_cancelled"] = s.was_cancelled;
    j["total_before"] = s.total_before;
    j["total_after"] = s.total_after;
    j["elapsed_ms"] = s.elapsed_ms;
    j["diagnostic_csv_path"] = s.diagnostic_csv_path;
    j["diagnostic_summary_path"] = s.diagnostic_summary_path;
    j["diagnostic_activity_path"] = s.diagnostic_activity_path;
    if (e.empty_reason) j["empty_reason"] = empty_reason_name(*e.empty_reason);
    return j;
}

// Compact, UTF-8 kept as is. Texts other than paths (error messages,
// display paths) are meant to be valid UTF-8 already; should one not be,
// its bad bytes become U+FFFD rather than losing the whole event.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::optional<std::string> to_json(const ProgressEvent& event) {
    try {
        // Overload resolution picks the writer at compile time, so a new ProgressEvent alternative
        // needs an event_json of its own.
        const auto j = std::visit([](const auto& e) { return event_json(e); }, event);
        if (!j) return std::nullopt;
        return dump(*j);
    } catch (const std::exception&) {
        // Emission never fails the batch; an event that cannot be written is dropped.
        return std::nullopt;
    }
}

std::optional<std::string> to_json(const std::vector<FileResult>& results) {
    try {
        // Starts as an array because a default Json is null: no results must give [], not null.
        Json array = Json::array();
        for (const FileResult& r : results) {
            auto j = file_result_json(r);
            // One result that cannot be written loses the whole list, so a returned array has an
            // entry for each result.
            if (!j) return std::nullopt;
            array.push_back(std::move(*j));
        }
        return dump(array);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pixlane
