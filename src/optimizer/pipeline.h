// One file from start to end: format and target, the JPEG skip check, backup,
// decode and encode (or the Very High road), replacement, metadata and times.
#pragma once

#include <filesystem>

#include "model/batch_settings.h"
#include "model/file_outcome.h"
#include "optimizer/image_format.h"
#include "optimizer/work_item.h"
#include "util/parallel_for.h"
#include "util/work_gate.h"

namespace pixlane {

// Never fails: every outcome, failures included, is one FileOutcome.
// `parallel` runs the independent pieces of one PNG encode or optimization
// (other threads may help; the bytes written never depend on it). Work that
// `gate` gives up stops at its next check and leaves the user's files as
// they were (a backup already made stays); the file is changed only after
// the gate has committed it. A file the walk found is worked on only in the
// folder it was found in.
FileOutcome optimize_file(const WorkItem& item, const BatchSettings& settings, const ParallelFor& parallel,
                          WorkGate& gate);

// The same, for a file the user named.
FileOutcome optimize_file(const std::filesystem::path& path, const BatchSettings& settings, const ParallelFor& parallel,
                          WorkGate& gate);

// The same, for a file the user named and work nobody gives up.
FileOutcome optimize_file(const std::filesystem::path& path, const BatchSettings& settings,
                          const ParallelFor& parallel = run_in_order);

// The target format for an input of `input_format` under `output_format`.
ImageFormat target_format(ImageFormat input_format, OutputFormat output_format);

// The input path when its extension belongs to the target's family,
// otherwise the path with its extension replaced by the target's.
std::filesystem::path output_path_for(const std::filesystem::path& input, ImageFormat target);

}  // namespace pixlane
