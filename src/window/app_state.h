// The window face's state shared by every command: the one BatchControl of
// the whole run, reused by each batch the page starts, and the record of the
// latest batch that a page loaded anew draws from.
#pragma once

#include <memory>

#include "engine/batch_control.h"
#include "window/batch_record.h"

namespace pixlane {

struct AppState {
    // Shared with every running batch, so a batch still running when the
    // window closes never reads freed flags.
    std::shared_ptr<BatchControl> control = std::make_shared<BatchControl>();
    std::shared_ptr<BatchRecord> record = std::make_shared<BatchRecord>();
};

}  // namespace pixlane
