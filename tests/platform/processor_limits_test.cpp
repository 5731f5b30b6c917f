// CPU-time quotas as the control-group files state them.
#include "platform/processor_limits.h"

#include <gtest/gtest.h>

#include <optional>

namespace pixlane::platform {
namespace {

TEST(ProcessorLimits, QuotasRoundUpToWholeProcessors) {
    struct Case {
        const char* text;
        std::optional<unsigned> processors;
    };
    // Each text is a quota and a period, and the ratio rounds up: 150000 / 100000 is 1.5 and gives
    // 2. "max", malformed text and a quota of zero or less give no count rather than 0.
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},     {"150000 100000", 2u},
        {"50000 100000\n", 1u},         {"100000 100000", 1u},       {"", std::nullopt},
        {"garbage", std::nullopt},      {"-1 100000", std::nullopt}, {"0 100000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(processors_in_cpu_max(c.text), c.processors) << c.text;

    // Quota and period come as separate texts here, and a quota of -1 means no limit.
    EXPECT_EQ(processors_in_cfs_quota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(processors_in_cfs_quota("400000\n", "100000\n"), 4u);
    EXPECT_EQ(processors_in_cfs_quota("250000\n", "100000\n"), 3u);
    EXPECT_EQ(processors_in_cfs_quota("x", "100000"), std::nullopt);
}

TEST(ProcessorLimits, GroupOfTheCpuHierarchy) {
    const char* hybrid =
        "9:name=systemd:/\n"
        "4:memory:/jobs/7\n"
        "2:cpu,cpuacct:/jobs/7/cpu\n"
        "0::/user.slice/session-2.scope\n";
    // False picks the line whose comma-separated controllers include cpu, here "cpu,cpuacct"; the
    // path comes without its newline.
    EXPECT_EQ(cgroup_path(hybrid, false), std::optional<std::string_view>("/jobs/7/cpu"));
    // True picks the "0::" line, whose controller list is empty.
    EXPECT_EQ(cgroup_path(hybrid, true), std::optional<std::string_view>("/user.slice/session-2.scope"));
    // "cpuset" and "cpuacct" are other controllers.
    EXPECT_EQ(cgroup_path("3:cpuset:/a\n2:cpuacct:/b\n", false), std::nullopt);
    // The root group is a found path, distinct from no matching line.
    EXPECT_EQ(cgroup_path("1:cpu:/\n", false), std::optional<std::string_view>("/"));
    EXPECT_EQ(cgroup_path("0::/\n", true), std::optional<std::string_view>("/"));
    EXPECT_EQ(cgroup_path("", true), std::nullopt);
}

}  // namespace
}  // namespace pixlane::platform
