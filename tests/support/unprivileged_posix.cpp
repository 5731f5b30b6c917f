/*
 * Runs a callback in a forked child that gives up root when it has it, and carries the callback's
 * text or error back over a pipe. The child writes one tagged message and exits without returning.
 * The parent reads to the end of the pipe, then collects the exit status, and accepts the text
 * after a clean exit. A companion class copies a program into a folder that other users can enter,
 * so that such a child can start it.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pixlane::test {
namespace {

namespace fs = std::filesystem;

// Every folder from the root down to `folder` lets others search it.
bool others_can_reach(const fs::path& folder) {
    // For /var/tmp this checks "/", "/var" and "/var/tmp" in turn, since one closed parent blocks
    // everything below it.
    fs::path walked;
    for (const fs::path& part : folder) {
        walked /= part;
        struct stat st {};
        if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// What the child sends back: a tag byte ('+' answer, '-' error), then the text.
[[noreturn]] void answer(int fd, char tag, const std::string& text) {
    std::string message = tag + text;
    // One write may take just part of a long message, so the loop resumes at `done`.
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
        // The non-zero status makes the parent drop a half-sent message.
        if (n <= 0) std::_Exit(4);
        done += static_cast<std::size_t>(n);
    }
    std::_Exit(0);
}

}  // namespace

bool switches_to_nobody() { return ::geteuid() == 0; }

fs::path reachable_temp_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    for (const fs::path& candidate : {temp, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
        if (!candidate.empty() && candidate.is_absolute() && others_can_reach(candidate)) return candidate;
    }
    throw std::runtime_error("no temporary folder that the unprivileged user can reach");
}

Result<std::string> run_unprivileged(const std::function<Result<std::string>()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved because the two close calls may overwrite errno.
        const int fork_error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Error{std::string("fork: ") + std::strerror(fork_error)};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Groups first: once the user changes, the rights to do so are gone.
        if (switches_to_nobody() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0)) {
            answer(fds[1], '-', std::string("cannot switch to user nobody: ") + std::strerror(errno));
        }
        try {
            // Both calls to answer end the process, so the child cannot run on into the parent's
            // code below.
            const Result<std::string> result = body();
            if (result) answer(fds[1], '+', result.value());
            answer(fds[1], '-', result.error());
        } catch (const std::exception& e) {
            answer(fds[1], '-', std::string("the unprivileged part threw: ") + e.what());
        } catch (...) {
            answer(fds[1], '-', "the unprivileged part threw");
        }
    }
    ::close(fds[1]);
    // The parent has closed its write end, or read would not reach end of file. It drains the pipe
    // before waitpid, because a child blocked on a full pipe would not exit.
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
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{std::string("waitpid: ") + std::strerror(errno)};
    }
    if (WIFSIGNALED(status)) return Error{"the unprivileged child died of signal " + std::to_string(WTERMSIG(status))};
    // An empty answer still carries its tag, so no bytes at all means that none was sent.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        return Error{"the unprivileged child ended without an answer"};
    }
    if (text[0] == '-') return Error{text.substr(1)};
    return text.substr(1);
}

ReachableProgram::ReachableProgram(const fs::path& program) {
    std::string pattern = (reachable_temp_folder() / "pixlane-program-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // mkdtemp creates the folder with mode 0700, which would shut out the unprivileged user.
    fs::permissions(folder_, fs::perms(0755));
    path_ = folder_ / program.filename();
    fs::copy_file(program, path_);
    fs::permissions(path_, fs::perms(0755));
}

ReachableProgram::~ReachableProgram() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

}  // namespace pixlane::test
