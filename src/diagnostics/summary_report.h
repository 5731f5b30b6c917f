// The Japanese text summary of a diagnostic batch: where the time went,
// whether workers dropped out, whether the tail was slower, the heaviest
// files and the most frequent errors. A pure function of its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/batch_settings.h"
#include "diagnostics/activity_sampler.h"
#include "model/file_outcome.h"

namespace pixlane {

struct SummaryInputs {
    BatchSettings settings;
    std::uint64_t threads_effective = 0;
    // One row per file of the batch in work-list order, cancelled ones included.
    std::vector<DiagnosticRow> rows;
    std::vector<ActivitySample> samples;
    std::uint64_t wall_ms = 0;   // the batch's elapsed_ms
    std::uint64_t joined = 0;    // timeout workers that ended within the end-of-batch wait
    std::uint64_t detached = 0;  // and those left running
};

// "quality=High / output_format=Original / ... / threads_effective=3"
std::string settings_line(const BatchSettings& settings, std::uint64_t threads_effective);

std::string build_summary(const SummaryInputs& inputs);

}  // namespace pixlane
