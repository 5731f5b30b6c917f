#include "engine/input_collection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/emission_rules.h"
#include "optimizer/image_format.h"
#include "platform/file_identity.h"
#include "platform/platform.h"
#include "util/text.h"

namespace pixlane {
namespace fs = std::filesystem;
namespace {

// Compared with the last component exactly, case-sensitively.
constexpr std::array<std::string_view, 15> kExcludedNames = {
    ".hg",      ".git",     ".svn",     ".tmp",     ".idea",    ".cache",    ".vscode",      "_backup",
    "_vti_cnf", "_vti_pvt", "_vti_bin", "_vti_log", "__MACOSX", "Thumbs.db", "node_modules",
};

// Matched inside the lower-cased path written with "/" separators.
constexpr std::array<std::string_view, 7> kProtectedLocations = {
    "/program files/", "/program files (x86)/", "/windows/system32/",          "/windows/syswow64/",
    "/programdata/",   "/$recycle.bin/",        "/system volume information/",
};

constexpr std::array<std::string_view, 3> kJunkNames = {"desktop.ini", ".DS_Store", "Thumbs.db"};
constexpr std::array<std::string_view, 6> kJunkSuffixes = {".tmp", ".bak", ".orig", ".old", ".swp", ".lock"};

constexpr std::uint64_t kBytesPerMib = 1'048'576;

constexpr FormatFilter kEveryFormat{true, true, true, true};

// The last component of a path's text, trailing separators ignored; empty
// for a root and for "..", which have no name.
std::string_view last_component(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const auto slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name == "/" || name == "..") return {};
    return name;
}

// The last component when it is valid Unicode.
std::optional<std::string_view> unicode_name(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool filter_admits(ImageFormat format, const FormatFilter& filter) {
    switch (format) {
        case ImageFormat::Jpeg: return filter.jpeg;
        case ImageFormat::Png: return filter.png;
        case ImageFormat::Gif: return filter.gif;
        case ImageFormat::Webp: return filter.webp;
    }
    return false;
}

std::uint64_t size_limit_bytes(std::uint64_t max_file_size_mb) {
    // Saturates instead of wrapping: an absurd limit means no limit.
    if (max_file_size_mb > std::numeric_limits<std::uint64_t>::max() / kBytesPerMib) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return max_file_size_mb * kBytesPerMib;
}

// The text contains a protected system location once "\" is read as "/" and
// case is ignored.
bool in_protected_location(std::string_view utf8) {
    std::string text(utf8);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lowered = unicode_lower(text);
    return std::any_of(kProtectedLocations.begin(), kProtectedLocations.end(),
                       [&](std::string_view location) { return lowered.find(location) != std::string::npos; });
}

// The path with its last component (and the separators before it) removed;
// empty when there is no parent.
std::string_view parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.substr(0, 1);  // the root
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent;
}

// is_excluded_entry for any ancestor (parent, its parent, ... up to the
// first component), without building and lower-casing every ancestor: the
// ancestors' names are the parent's components, and every ancestor's text is
// a prefix of the longest ancestor that is valid Unicode (or is not valid
// itself), so a protected location in any of them shows in that one.
// Lower-casing keeps prefixes because an ancestor always ends before a "/".
bool has_excluded_ancestor(std::string_view path) {
    const std::string_view parent = parent_text(path);
    for (std::size_t start = 0; start < parent.size();) {
        const auto end = std::min(parent.find('/', start), parent.size());
        if (contains(kExcludedNames, parent.substr(start, end - start))) return true;
        start = end + 1;
    }
    std::string_view ancestor = parent;
    while (!ancestor.empty() && !is_valid_utf8(ancestor)) ancestor = parent_text(ancestor);
    return !ancestor.empty() && in_protected_location(ancestor);
}

using platform::FolderEntry;
using platform::list_folder;

class Collector {
public:
    Collector(const BatchSettings& settings, ProgressSink& sink, const CollectionClock& clock)
        : settings_(settings), sink_(sink), clock_(clock), throttle_(clock()) {}

    void add_input(const fs::path& input) {
        const auto info = platform::file_info(input);
        ++inputs_;
        if (!info) {
            // Missing or unreadable input: ignored without a message, unless
            // its path alone is what the system refused.
            if (platform::exceeds_path_limit(input)) ++too_long_;
            return;
        }
        ++existing_inputs_;
        if (info->kind == platform::FileKind::Regular) {
            // Named files are counted without the reporting check; only their
            // ancestors face the exclusion rules (through is_junk_file).
            ++scanned_;
            consider(input, *info, std::nullopt);
        } else if (info->kind == platform::FileKind::Directory) {
            walk(input, info->identity);
        }
    }

    CollectedInputs finish() {
        sink_.emit(CollectingEvent{scanned_, collected_.size(), too_long_});
        CollectedInputs result{std::move(collected_), std::nullopt};
        if (result.files.empty()) result.why_empty = why_empty();
        return result;
    }

private:
    // A folder's entries, or none when the folder listed is not the one
    // looked at (swapped for another, or for a link, in between).
    static platform::FolderListing listed(const fs::path& folder, const platform::FileIdentity& looked_at) {
        platform::FolderListing listing = list_folder(folder);
        if (listing.identity != looked_at) listing.entries.clear();
        return listing;
    }

    // Depth-first, each folder before its contents, entries in listing order.
    // The starting folder is opened through a link if it is one; links met
    // below it are never entered. Each file keeps the identity of the folder
    // it was listed in.
    void walk(const fs::path& root, const platform::FileIdentity& root_identity) {
        if (is_excluded_entry(root)) return;
        const std::size_t max_depth = settings_.recursive ? std::numeric_limits<std::size_t>::max() : 1;
        struct Frame {
            platform::FolderListing listing;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back({listed(root, root_identity), 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.listing.entries.size()) {
                stack.pop_back();
                continue;
            }
            const FolderEntry entry = std::move(top.listing.entries[top.next++]);
            // Excluded entries are neither taken nor counted, and excluded
            // folders are not entered.
            if (is_excluded_entry(entry.path)) continue;
            const std::optional<platform::FileInfo>& info = entry.info;
            if (!info) continue;
            const bool enters =
                info->kind == platform::FileKind::Directory && !entry.is_link && stack.size() < max_depth;
            // The listing sees entries by name, but nothing could open them by
            // their whole path: such a folder is not entered and such an image
            // not taken, and the face is told how many.
            if (platform::exceeds_path_limit(entry.path)) {
                if (enters || (info->kind == platform::FileKind::Regular && would_take(entry.path))) ++too_long_;
                continue;
            }
            if (info->kind == platform::FileKind::Regular) {
                ++scanned_;
                consider(entry.path, *info, top.listing.identity);
                if (throttle_.should_report(clock_())) sink_.emit(CollectingEvent{scanned_, std::nullopt});
            } else if (enters) {
                // `top` may dangle after this push; it is not used again.
                stack.push_back({listed(entry.path, info->identity), 0});
            }
        }
    }

    // An image of a format the filter admits, and no junk file.
    bool would_take(const fs::path& file) const {
        return is_supported_extension(file, settings_.format_filter) && !is_junk_file(file);
    }

    void consider(const fs::path& file, const platform::FileInfo& info,
                  const std::optional<platform::FileIdentity>& folder) {
        if (!is_supported_extension(file, settings_.format_filter)) {
            if (is_supported_extension(file, kEveryFormat) && !is_junk_file(file)) ++filtered_out_;
            return;
        }
        if (is_junk_file(file)) return;
        // The same file reached through a second path (given twice, inside
        // two given folders, through a link) is processed once: two workers
        // on one file would write the same temporary file.
        if (!seen_.insert(info.identity).second) return;
        collected_.push_back({file, info.size, folder});
    }

    // Told from counts the walk keeps anyway: a missing path, a filter that
    // turned away every image, or no image at all.
    EmptyBatchReason why_empty() const {
        if (inputs_ > 0 && existing_inputs_ == 0) return EmptyBatchReason::NoSuchPath;
        if (filtered_out_ > 0) return EmptyBatchReason::FormatFilter;
        return EmptyBatchReason::NoImage;
    }

    const BatchSettings& settings_;
    ProgressSink& sink_;
    const CollectionClock& clock_;
    CollectionThrottle throttle_;
    std::uint64_t scanned_ = 0;
    std::uint64_t inputs_ = 0;
    std::uint64_t existing_inputs_ = 0;
    std::uint64_t filtered_out_ = 0;  // images of a format the filter turned away
    std::uint64_t too_long_ = 0;      // folders and images left out for their path's length
    std::vector<WorkItem> collected_;
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> seen_;
};

}  // namespace

bool is_supported_extension(const fs::path& path, const FormatFilter& filter) {
    const auto format = format_from_extension(path);
    return format && filter_admits(*format, filter);
}

bool is_excluded_entry(const fs::path& path) {
    const PathText text(path);
    if (const auto name = unicode_name(text.view()); name && contains(kExcludedNames, *name)) return true;
    return is_valid_utf8(text.view()) && in_protected_location(text.view());
}

bool is_junk_file(const fs::path& path) {
    const PathText text(path);
    if (const auto name = unicode_name(text.view())) {
        if (contains(kJunkNames, *name)) return true;
        if (name->starts_with("~$") || name->ends_with("~")) return true;
        const std::string lowered = unicode_lower(*name);
        if (std::any_of(kJunkSuffixes.begin(), kJunkSuffixes.end(),
                        [&](std::string_view suffix) { return lowered.ends_with(suffix); })) {
            return true;
        }
    }
    return has_excluded_ancestor(text.view());
}

CollectedInputs collect_inputs(const std::vector<fs::path>& inputs, const BatchSettings& settings, ProgressSink& sink) {
    return collect_inputs(inputs, settings, sink, [] { return std::chrono::steady_clock::now(); });
}

CollectedInputs collect_inputs(const std::vector<fs::path>& inputs, const BatchSettings& settings, ProgressSink& sink,
                               const CollectionClock& clock) {
    Collector collector(settings, sink, clock);
    for (const fs::path& input : inputs) collector.add_input(input);
    return collector.finish();
}

SizedWorkList limit_and_order(std::vector<WorkItem> collected, std::uint64_t max_file_size_mb) {
    SizedWorkList list;
    const std::uint64_t limit =
        max_file_size_mb == 0 ? std::numeric_limits<std::uint64_t>::max() : size_limit_bytes(max_file_size_mb);
    list.items = std::move(collected);
    list.skipped_large = std::erase_if(list.items, [limit](const WorkItem& item) { return item.size > limit; });
    std::stable_sort(list.items.begin(), list.items.end(),
                     [](const WorkItem& a, const WorkItem& b) { return a.size > b.size; });
    return list;
}

}  // namespace pixlane
