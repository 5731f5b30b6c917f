#include "model/file_outcome.h"

#include <utility>

namespace pixlane {

FileOutcome file_outcome(FileFacts facts) {
    FileOutcome o;
    FileResult& r = o.result;
    r.input_path = facts.input;
    r.output_path = std::move(facts.output);
    r.before_size = facts.before_size;
    r.after_size = facts.after_size;
    r.success = is_success(facts.ending);
    r.skipped_no_benefit = is_kept(facts.ending);
    r.cancelled = facts.ending == FileEnding::Cancelled;
    r.error = facts.error;
    r.elapsed_ms = facts.elapsed_ms;
    r.ending = facts.ending;
    DiagnosticRow& row = o.row;
    row.file_path = std::move(facts.input);
    row.thread = std::move(facts.thread);
    row.error_msg = std::move(facts.error);
    row.ending = facts.ending;
    row.unix_ms = facts.unix_ms;
    row.size_before = facts.before_size;
    row.size_after = facts.after_size;
    row.total_ms = facts.elapsed_ms;
    row.timings = facts.timings;
    return o;
}

}  // namespace pixlane
