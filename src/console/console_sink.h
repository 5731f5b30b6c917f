// The console face's progress sink: one Japanese line per reported event on
// standard error, each written as one unit.
#pragma once

#include <string>

#include "model/progress.h"

namespace pixlane {

// The line(s) an event produces; empty when the console shows nothing for it.
std::string console_lines(const ProgressEvent& event);

// Writes one complete line (with its line break) to standard error in one
// call, so lines from different workers never mix. Errors are ignored.
void write_console_line(const std::string& line);

class ConsoleSink final : public ProgressSink {
public:
    void emit(ProgressEvent event) override;
};

}  // namespace pixlane
