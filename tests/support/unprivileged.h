// Running part of a test as an ordinary user. The tests usually run as the
// superuser, to whom permission checks do not apply.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace pixlane::test {

// The unprivileged account the part runs as (uid and gid of "nobody").
inline constexpr ::uid_t kNobodyUid = 65534;
inline constexpr ::gid_t kNobodyGid = 65534;

// True when run_unprivileged switches to kNobodyUid (the caller is the
// superuser); otherwise it runs as the current user.
bool switches_to_nobody();

// Runs `body` in a forked child as user and group nobody (or as the current
// user when that is not the superuser) and returns the text it returned.
// None when the child could not drop its rights, threw, or died.
// The child only runs `body` and exits: start programs from it rather than
// libraries that keep threads across a fork.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

}  // namespace pixlane::test
