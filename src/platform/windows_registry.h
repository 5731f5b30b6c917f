// Reading the registry (Windows only): the window shell finds the web view's
// runtime there.
#pragma once

#include <optional>
#include <string>

namespace pixlane::platform {

// A REG_SZ value under HKEY_LOCAL_MACHINE (`machine`) or HKEY_CURRENT_USER,
// through the 32-bit view of the registry, as UTF-8; none when the key or
// value is missing, is of another type or cannot be read.
std::optional<std::string> read_registry_string(bool machine, const std::string& key, const std::string& name);

}  // namespace pixlane::platform
