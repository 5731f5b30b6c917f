/*
 * Builds a nested chain of folders with calls relative to an open folder descriptor, so depth does
 * not lengthen what the system has to resolve. A stack of levels keeps each folder's descriptor,
 * its name in the level above and the files written there. The back of the stack is the current
 * folder, and the destructor unwinds from it to the top.
 */
#include "support/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace pixlane::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

FolderChain::FolderChain(const std::filesystem::path& top) : path_(top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + top.string());
    levels_.push_back({fd, {}, {}});
}

FolderChain::~FolderChain() {
    // Deepest first: a folder must be empty to be removed, and its removal goes through the still
    // open descriptor above. The starting folder itself stays.
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        for (const std::string& file : level->files) ::unlinkat(level->fd, file.c_str(), 0);
        ::close(level->fd);
        if (const auto above = std::next(level); above != levels_.rend()) {
            ::unlinkat(above->fd, level->name.c_str(), AT_REMOVEDIR);
        }
    }
}

void FolderChain::descend(const std::string& name) {
    const int here = levels_.back().fd;
    if (::mkdirat(here, name.c_str(), 0755) != 0) fail("cannot make " + name);
    const int fd = ::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(here, name.c_str(), AT_REMOVEDIR);
        fail("cannot open " + name);
    }
    levels_.push_back({fd, name, {}});
    path_ /= name;
}

void FolderChain::write(const std::string& name, std::string_view bytes) {
    Level& level = levels_.back();
    const int fd = ::openat(level.fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + name);
    // Recorded before any bytes go in, so a partly written file is removed too.
    level.files.push_back(name);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail("cannot write " + name);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace pixlane::test
