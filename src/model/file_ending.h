// How one file's turn in a batch ended: the one word every record of the
// file (its result, its diagnostic row, the page's event, the summary)
// is made from.
#pragma once

#include <cstdint>

namespace pixlane {

// Which ending each road of a file gets:
// - Replaced: a smaller file (or a conversion) is in place, the lossless
//   rewrite of a JPEG the quality estimate left to it included.
// - Kept: the file stays as it was because the output came out no smaller:
//   an encoder that could not win, an animation (flattening it is never a
//   gain), a replacement the last size check refused, or a Very High
//   lossless JPEG rewrite no smaller than the original.
// - EstimateKept: the quality estimate said re-encoding gains nothing and
//   the file stays as it was: a WebP at or below the target quality, or a
//   JPEG the estimate left to the lossless rewrite when that rewrite came
//   out no smaller (or could not be made).
// - Failed: the file could not be processed; the error says why (also the
//   refusals before a file is read, and a file given up, whose record is
//   never seen as its time-out is reported instead).
// - TimedOut: the file overran its time limit, or faulted while running
//   under one (its thread then ends without an answer).
// - Faulted: the file's work threw while running without a time limit.
// - Cancelled: the batch was cancelled before the file started.
enum class FileEnding : std::uint8_t { Replaced, Kept, EstimateKept, Failed, TimedOut, Faulted, Cancelled };

// The page's word for an ending: "replaced", "kept", "estimate_kept",
// "failed", "timed_out", "faulted", "cancelled".
const char* file_ending_text(FileEnding ending);

// The diagnostic log's outcome: "ok", "skipped_no_benefit", "error",
// "timeout", "cancelled" (Kept and EstimateKept share one; so do Failed
// and Faulted, told apart by the "PANIC: " error).
const char* outcome_text(FileEnding ending);

// The file ran to an end the batch counts as a success: replaced or kept.
constexpr bool is_success(FileEnding ending) {
    return ending == FileEnding::Replaced || ending == FileEnding::Kept || ending == FileEnding::EstimateKept;
}

// The file stays as it was because nothing was to be gained.
constexpr bool is_kept(FileEnding ending) { return ending == FileEnding::Kept || ending == FileEnding::EstimateKept; }

}  // namespace pixlane
