// Which file of a batch owns each output name. A conversion may want a name
// that another input wants too (a.png and a.jpg both become a.webp) or that
// a file already holds (a.webp beside a.png). Decided once before any file
// runs, so the outcome never depends on which worker gets there first: a
// file already under the name owns it, otherwise the claimant first by file
// name (then by path). Every other claimant fails without being run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/input_collection.h"
#include "engine/per_file_task.h"
#include "model/batch_settings.h"

namespace pixlane {

// For each item of `items`, the failure text when its output name belongs
// to another file: "出力先が既に存在: {output}" when a file is already
// there, followed by "（{owner input} の出力と重複）" when another input of
// the batch owns it. None for every other item.
std::vector<std::optional<std::string>> lost_output_names(const std::vector<WorkItem>& items,
                                                          const BatchSettings& settings);

// `task`, except for the items of `items` whose entry in `lost` holds a
// text: those fail with it as an ordinary failed file, without `task`.
PerFileTask refusing_lost_outputs(PerFileTask task, const std::vector<WorkItem>& items,
                                  const std::vector<std::optional<std::string>>& lost);

}  // namespace pixlane
