#include "window/webview2_runtime.h"

#include <charconv>

namespace pixlane {

std::optional<std::array<unsigned, 4>> parse_runtime_version(std::string_view text) {
    std::array<unsigned, 4> parts{};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        if (at == end || *at < '0' || *at > '9') return std::nullopt;
        const auto [next, error] = std::from_chars(at, end, parts[i]);
        if (error != std::errc{}) return std::nullopt;
        at = next;
    }
    if (at != end) return std::nullopt;
    return parts;
}

Result<RuntimeLocation> find_webview2_runtime(const RegistryReader& read, const FileExists& exists) {
    std::string refused;
    for (std::string_view channel : kRuntimeChannels) {
        const std::string key = std::string(kRuntimeStateKey) + std::string(channel);
        for (RegistryRoot root : {RegistryRoot::Machine, RegistryRoot::User}) {
            std::optional<std::string> folder = read(root, key, kRuntimeFolderValue);
            if (!folder) continue;
            while (!folder->empty() && (folder->back() == '\\' || folder->back() == '/')) folder->pop_back();
            if (folder->empty()) continue;
            const std::size_t slash = folder->find_last_of("\\/");
            const std::string version = slash == std::string::npos ? *folder : folder->substr(slash + 1);
            const auto parsed = parse_runtime_version(version);
            if (!parsed || *parsed < kMinimumRuntimeVersion) {
                refused += (refused.empty() ? "" : ", ") + *folder + " (版が古いか読めない)";
                continue;
            }
            std::string library = *folder + std::string(kRuntimeLibrary);
            if (!exists(library)) {
                refused += (refused.empty() ? "" : ", ") + library + " (ない)";
                continue;
            }
            return RuntimeLocation{std::move(library), version};
        }
    }
    if (refused.empty()) return Error{"WebView2 ランタイムが登録されていない"};
    return Error{"WebView2 ランタイムが使えない: " + refused};
}

}  // namespace pixlane
