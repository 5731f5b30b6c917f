// The console face: runs one batch from the command line and prints its
// lines on standard error.
#pragma once

#include "console/cli_options.h"
#include "util/result.h"

namespace pixlane {

// Settings errors come back as the error text; per-file failures never do.
Status run_console_batch(const CliArgs& args);

}  // namespace pixlane
