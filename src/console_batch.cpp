#include "console_batch.h"

namespace pixlane {

// Placeholder until the console batch lands.
Status run_console_batch(const CliArgs&) { return Status::success(); }

}  // namespace pixlane
