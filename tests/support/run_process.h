// Runs a program to completion and captures what it printed, for tests that
// drive the real executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pixlane::test {

struct ProcessResult {
    int status = -1;          // exit status; 128 + signal number when killed by a signal; -1 if it did not start
    std::string out;          // standard output
    std::string err;          // standard error
    long peak_rss_kib = 0;    // the program's largest resident memory, in KiB
    std::string start_error;  // why it did not start (status -1), e.g. "cannot start /x/pixlane: Permission denied"
};

// argv[0] is the program path; arguments are passed as raw bytes. Standard
// input is /dev/null. With a non-empty `cwd` the program starts there.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

}  // namespace pixlane::test
