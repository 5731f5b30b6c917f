// Where the installed WebView2 runtime is, told from what its installer
// writes into the registry, without Microsoft's loader DLL. Kept free of
// Win32 so that the choice is tested anywhere: the caller hands in how to
// read a registry value and whether a file exists.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace pixlane {

enum class RegistryRoot { Machine, User };

// The value of `name` (REG_SZ) under `key` of the root, read through the
// 32-bit view (where the runtime's installer writes); none when absent.
using RegistryReader =
    std::function<std::optional<std::string>(RegistryRoot root, const std::string& key, const std::string& name)>;
using FileExists = std::function<bool(const std::string& path)>;

// The runtime's release channels in the order they are preferred.
inline constexpr std::array<std::string_view, 4> kRuntimeChannels = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};

// The installer's record of a channel; its value kRuntimeFolderValue is the
// runtime's folder, whose last component is its version.
inline constexpr std::string_view kRuntimeStateKey = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
inline constexpr const char* kRuntimeFolderValue = "EBWebView";
// The runtime's library below that folder (64-bit build).
inline constexpr std::string_view kRuntimeLibrary = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The oldest runtime whose entry point takes the arguments we pass.
inline constexpr std::array<unsigned, 4> kMinimumRuntimeVersion = {86, 0, 616, 0};

// "a.b.c.d" with four decimal parts; none otherwise.
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::string_view text);

struct RuntimeLocation {
    std::string library;  // the DLL's full path
    std::string version;
};

// The first usable runtime: per channel in kRuntimeChannels order, the
// machine-wide install first, then the user's own. Usable means that its
// folder's version parses, is at least kMinimumRuntimeVersion and the
// library exists. The error names what was looked at.
Result<RuntimeLocation> find_webview2_runtime(const RegistryReader& read, const FileExists& exists);

}  // namespace pixlane
