// Running part of a test as an ordinary user. The tests usually run as the
// superuser, to whom permission checks do not apply.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace pixlane::test {

// The unprivileged account the part runs as (uid and gid of "nobody").
inline constexpr ::uid_t kNobodyUid = 65534;
inline constexpr ::gid_t kNobodyGid = 65534;

// True when run_unprivileged switches to kNobodyUid (the caller is the
// superuser); otherwise it runs as the current user.
bool switches_to_nobody();

// A folder the unprivileged user can reach: the temporary folder when every
// folder above it lets others through, else the first of /tmp, /var/tmp and
// /dev/shm that does. (The checkout, the build and TMPDIR may all sit in a
// folder only the superuser may enter.)
std::filesystem::path reachable_temp_folder();

// Runs `body` in a forked child as user and group nobody (or as the current
// user when that is not the superuser) and returns what it returned. An
// error says why the child gave no answer: it could not drop its rights,
// its body failed or threw, or it died.
// The child only runs `body` and exits: start programs from it rather than
// libraries that keep threads across a fork.
Result<std::string> run_unprivileged(const std::function<Result<std::string>()>& body);

// A copy of the program at `program` in a folder of its own below
// reachable_temp_folder(), so that the unprivileged user can start it
// wherever the build sits; removed with the object.
class ReachableProgram {
public:
    explicit ReachableProgram(const std::filesystem::path& program);
    ~ReachableProgram();
    ReachableProgram(const ReachableProgram&) = delete;
    ReachableProgram& operator=(const ReachableProgram&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace pixlane::test
