// The per-file work the executor hands each item to, with the ParallelFor
// through which idle workers of the batch may help it and the gate through
// which a time limit gives it up. Production uses optimize_file; tests pass
// a controlled function.
#pragma once

#include <filesystem>
#include <functional>

#include "model/batch_settings.h"
#include "model/file_outcome.h"
#include "optimizer/work_item.h"
#include "util/parallel_for.h"
#include "util/work_gate.h"

namespace pixlane {

using PerFileTask = std::function<FileOutcome(const WorkItem&, const BatchSettings&, const ParallelFor&, WorkGate&)>;

}  // namespace pixlane
