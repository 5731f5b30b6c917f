#include "console_batch.h"

#include "cli_settings.h"
#include "console_sink.h"
#include "engine/executor.h"

namespace pixlane {

Status run_console_batch(const CliArgs& args) {
    Result<BatchSettings> settings = settings_from_cli(args);
    if (!settings) return Error{settings.error()};

    BatchControl control;  // never set: a console batch runs to its end
    ConsoleSink sink;
    (void)run_batch(args.inputs, settings.value(), control, sink);
    return Status::success();
}

}  // namespace pixlane
