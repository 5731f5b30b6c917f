// Checks a failure text that ends in the operating system's own text, whose
// message and code differ between systems: "<what>: <message> (os error <n>)".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace pixlane::test {

inline bool ends_in_os_error(std::string_view text, std::string_view what) {
    if (!text.starts_with(what) || !text.substr(what.size()).starts_with(": ")) return false;
    const std::string_view rest = text.substr(what.size() + 2);
    const auto code = rest.rfind(" (os error ");
    if (code == std::string_view::npos || code == 0 || !rest.ends_with(')')) return false;
    const std::string_view digits = rest.substr(code + 11, rest.size() - code - 12);
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace pixlane::test
