#include "model/file_ending.h"

namespace pixlane {

const char* file_ending_text(FileEnding ending) {
    switch (ending) {
        case FileEnding::Replaced: return "replaced";
        case FileEnding::Kept: return "kept";
        case FileEnding::EstimateKept: return "estimate_kept";
        case FileEnding::Failed: return "failed";
        case FileEnding::TimedOut: return "timed_out";
        case FileEnding::Faulted: return "faulted";
        case FileEnding::Cancelled: return "cancelled";
    }
    return "failed";
}

const char* outcome_text(FileEnding ending) {
    switch (ending) {
        case FileEnding::Replaced: return "ok";
        case FileEnding::Kept:
        case FileEnding::EstimateKept: return "skipped_no_benefit";
        case FileEnding::Failed:
        case FileEnding::Faulted: return "error";
        case FileEnding::TimedOut: return "timeout";
        case FileEnding::Cancelled: return "cancelled";
    }
    return "error";
}

}  // namespace pixlane
