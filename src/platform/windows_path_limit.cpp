#include "platform/platform.h"
#include "platform/windows_path.h"

namespace pixlane::platform {

// The long form ("\\?\") takes up to 32,767 characters, the terminating
// zero included.
bool exceeds_path_limit(const std::filesystem::path& path) { return win32_path(path).size() >= 32'767; }

}  // namespace pixlane::platform
