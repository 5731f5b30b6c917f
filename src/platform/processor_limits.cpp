/*
 * Turns control-group text into a processor count, and finds the group's path in the text of
 * /proc/self/cgroup. Both quota readers parse two numbers and share one rounding step, so the same
 * figures give the same count in either hierarchy. Nothing here opens a file: callers pass the
 * text, and text without a usable answer gives nullopt.
 */
#include "platform/processor_limits.h"

#include <charconv>
#include <cstdint>

namespace pixlane::platform {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be one number: "100000\n" gives 100000, while "max", "12x" and an
// empty text give none.
std::optional<std::int64_t> number(std::string_view s) {
    s = trimmed(s);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> processors_in(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up by the remainder, as adding to the quota first could overflow: 150000 over 100000
    // is 1 plus 1, so 2, and 50000 over 100000 is 1.
    const std::int64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    // The cap keeps the cast to unsigned in range.
    return static_cast<unsigned>(std::min<std::int64_t>(processors, 1 << 20));
}

}  // namespace

std::optional<unsigned> processors_in_cpu_max(std::string_view text) {
    text = trimmed(text);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = number(text.substr(0, space));
    const auto period = number(text.substr(space + 1));
    if (!quota || !period) return std::nullopt;  // "max": no limit
    return processors_in(*quota, *period);
}

std::optional<unsigned> processors_in_cfs_quota(std::string_view quota_us, std::string_view period_us) {
    const auto quota = number(quota_us);
    const auto period = number(period_us);
    if (!quota || !period) return std::nullopt;
    return processors_in(*quota, *period);
}

// The result is a view into the caller's text, which must outlive it.
std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup, bool unified) {
    while (!proc_self_cgroup.empty()) {
        const auto end = proc_self_cgroup.find('\n');
        const std::string_view line = proc_self_cgroup.substr(0, end);
        proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size() : end + 1);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (unified) {
            if (id == "0" && controllers.empty()) return path;
            continue;
        }
        // Whole names are compared: "cpuset,cpu" passes over "cpuset" and matches "cpu", while
        // "cpuacct" alone does not match.
        while (!controllers.empty()) {
            const auto comma = controllers.find(',');
            if (controllers.substr(0, comma) == "cpu") return path;
            controllers.remove_prefix(comma == std::string_view::npos ? controllers.size() : comma + 1);
        }
    }
    return std::nullopt;
}

}  // namespace pixlane::platform
