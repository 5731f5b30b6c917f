#include <climits>

#include "platform/platform.h"

namespace pixlane::platform {

// Longer paths fail with ENAMETOOLONG in every call that takes one.
bool exceeds_path_limit(const std::filesystem::path& path) { return path.native().size() >= PATH_MAX; }

}  // namespace pixlane::platform
