// How many processors a CPU-time quota amounts to, from the text the
// control-group files hold. A quota of 1.5 processors' time lets two
// workers run, so it rounds up.
#pragma once

#include <optional>
#include <string_view>

namespace pixlane::platform {

// "cpu.max" of a unified hierarchy: "<quota> <period>" or "max <period>".
// None when unlimited or not readable as such.
std::optional<unsigned> processors_in_cpu_max(std::string_view text);

// "cpu.cfs_quota_us" and "cpu.cfs_period_us" of a cpu hierarchy; a quota of
// -1 is unlimited.
std::optional<unsigned> processors_in_cfs_quota(std::string_view quota_us, std::string_view period_us);

// The path of this process's group in the hierarchy that controls the cpu
// (the unified one when `unified`), from the text of /proc/self/cgroup:
// lines "<id>:<controllers>:<path>"; none when it has no such line.
std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup, bool unified);

}  // namespace pixlane::platform
