// The JSON form in which the window face sends progress events and the
// result list to the page: compact objects, `type` first, members in
// declaration order, `error` null when absent, texts as UTF-8. Two members
// appear only when they apply: `collected` on the last "collecting" of a
// batch, and `empty_reason` ("no_such_path", "no_image", "format_filter",
// "size_limit") on a "finished" whose batch had no file to process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/progress.h"

namespace pixlane {

// None when a path in the event is not valid Unicode: such an event cannot
// be written and is dropped by the caller.
std::optional<std::string> to_json(const ProgressEvent& event);

// The result list as a JSON array; none when any path is not valid Unicode.
std::optional<std::string> to_json(const std::vector<FileResult>& results);

}  // namespace pixlane
