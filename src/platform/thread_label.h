// The thread labels behind current_thread_label, shared by the OS-specific
// implementations of set_current_thread_name.
#pragma once

#include <string>

namespace pixlane::platform {

void set_thread_label(const std::string& label);

}  // namespace pixlane::platform
