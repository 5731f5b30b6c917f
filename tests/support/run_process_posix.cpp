/*
 * Starts the program with posix_spawn, its output and error going to two pipes, collects both
 * until they close, then reaps it for its status and peak memory. The order matters: the parent
 * must drop its own write ends before draining, or end of file never comes, and must drain before
 * waiting, or a child blocked on a full pipe never exits.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pixlane::test {
namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool open() {
        int fds[2];
        // Close-on-exec keeps the original pipe descriptors out of the child; the dup2 copies on
        // its standard streams do not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end = fds[0];
        write_end = fds[1];
        return true;
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
};

// Reads both pipes together so a child filling one cannot stall on it.
void drain(Pipe& out_pipe, Pipe& err_pipe, ProcessResult& result) {
    char buffer[4096];
    while (out_pipe.read_end >= 0 || err_pipe.read_end >= 0) {
        // poll skips negative descriptors, so a pipe that is already closed can keep its slot.
        pollfd fds[2] = {{out_pipe.read_end, POLLIN, 0}, {err_pipe.read_end, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        Pipe* pipes[2] = {&out_pipe, &err_pipe};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hangup is reported unasked, and the read then
            // returns 0 and closes the pipe.
            if (pipes[i]->read_end < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(pipes[i]->read_end, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipes[i]->close_read();
            }
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    ProcessResult result;
    if (argv.empty()) {
        result.start_error = "no program to start";
        return result;
    }
    Pipe out_pipe;
    Pipe err_pipe;
    if (!out_pipe.open() || !err_pipe.open()) {
        result.start_error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end, STDERR_FILENO);
    // Runs in the child before the exec, so a relative program path is resolved from cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out_pipe.close_write();
    err_pipe.close_write();
    if (spawned != 0) {
        // posix_spawn returns the error number itself rather than setting errno.
        result.start_error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }

    drain(out_pipe, err_pipe, result);
    int wstatus = 0;
    struct rusage usage {};
    // wait4 rather than waitpid, because it also reports the resource usage of this one child.
    while (::wait4(pid, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    result.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // A child killed by SIGKILL (9) gives 137.
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

}  // namespace pixlane::test
