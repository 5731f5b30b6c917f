/*
 * Runs a function in a forked child and carries its text back to the parent through a pipe. A
 * superuser child first gives up its groups, group and user. The parent reads to the end, then
 * collects the exit status, and any status but zero discards the text.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pixlane::test {

bool switches_to_nobody() { return ::geteuid() == 0; }

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Groups first: once the user changes, the rights to do so are gone.
        if (switches_to_nobody() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0)) {
            std::_Exit(2);
        }
        std::string text;
        try {
            text = body();
        } catch (...) {
            std::_Exit(3);
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) std::_Exit(4);
            done += static_cast<std::size_t>(n);
        }
        // _Exit skips exit handlers and stream flushing, which the child inherited from the
        // parent.
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child with more text than the pipe holds would otherwise
    // block forever.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace pixlane::test
