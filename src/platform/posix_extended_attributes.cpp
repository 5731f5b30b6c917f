#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace pixlane::platform {
namespace {

// The names of a file's attributes, as the process may see them: an
// ordinary user is not shown "trusted.*", so those are never asked for.
// A file system without attributes has none.
Result<std::vector<std::string>> attribute_names(const std::filesystem::path& path) {
    std::string list;
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return std::vector<std::string>{};
            return Error{os_error_text(errno)};
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return Error{os_error_text(errno)};  // ERANGE: grew meanwhile
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = list.find('\0', start);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > start) names.emplace_back(list, start, stop - start);
        start = stop + 1;
    }
    return names;
}

// An attribute's value; nullopt when the file has no such attribute (any
// more), an error for anything else.
Result<std::optional<std::string>> attribute_value(const std::filesystem::path& path, const std::string& name) {
    std::string value;
    for (;;) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>{};
            return Error{name + ": " + os_error_text(errno)};
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return std::optional<std::string>{std::move(value)};
        }
        if (errno == ENODATA) return std::optional<std::string>{};
        if (errno != ERANGE) return Error{name + ": " + os_error_text(errno)};
    }
}

}  // namespace

// The rule: every attribute this process can read it must reproduce, or the
// file is not replaced. "user.*" and the ACL are the owner's to set; the
// "trusted.*" an ordinary user cannot set it is not shown either; a
// "security.*" the system labels the new file with alike needs no setting,
// and one it cannot set (an ordinary user, without a security module that
// takes it) is the loss that stops the replacement.
Status copy_extended_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    Result<std::vector<std::string>> names = attribute_names(from);
    if (!names) return Error{names.error()};
    for (const std::string& name : names.value()) {
        Result<std::optional<std::string>> value = attribute_value(from, name);
        if (!value) return Error{value.error()};
        if (!value.value()) continue;  // removed meanwhile
        // One the new file already has alike is left alone: a security
        // label the system gave it as it gives the original's, which an
        // ordinary user may be refused to set even to the same value.
        const Result<std::optional<std::string>> present = attribute_value(to, name);
        if (present && present.value() == value.value()) continue;
        const std::string& bytes = *value.value();
        if (::lsetxattr(to.c_str(), name.c_str(), bytes.data(), bytes.size(), 0) != 0) {
            return Error{name + ": " + os_error_text(errno)};
        }
    }
    // What the new file has beyond the original came from its folder (a
    // default ACL) or the system; it goes where the process may remove it.
    if (Result<std::vector<std::string>> extra = attribute_names(to)) {
        for (const std::string& name : extra.value()) {
            bool in_original = false;
            for (const std::string& kept : names.value()) in_original = in_original || kept == name;
            if (!in_original) (void)::lremovexattr(to.c_str(), name.c_str());
        }
    }
    return Status::success();
}

}  // namespace pixlane::platform
