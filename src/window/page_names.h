// The names the page and the window agree on: the commands the page calls,
// the events the window sends it, the `type` of each progress event and why
// a batch was empty. The page has the same tables in ui/wire.js; a test
// reads that file from the embedded page and compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/progress.h"

namespace pixlane {

// What window/command_bridge.h answers; the page calls each by its name.
enum class Command : std::uint8_t {
    SystemInfo,
    SupportedFormats,
    BatchStatus,
    OptimizePaths,
    PauseOptimization,
    ResumeOptimization,
    CancelOptimization,
    OpenPathExternal,
    OpenDiagnosticDir,
};

inline constexpr std::array<std::pair<Command, std::string_view>, 9> kCommandNames{{
    {Command::SystemInfo, "system_info"},
    {Command::SupportedFormats, "supported_formats"},
    {Command::BatchStatus, "batch_status"},
    {Command::OptimizePaths, "optimize_paths"},
    {Command::PauseOptimization, "pause_optimization"},
    {Command::ResumeOptimization, "resume_optimization"},
    {Command::CancelOptimization, "cancel_optimization"},
    {Command::OpenPathExternal, "open_path_external"},
    {Command::OpenDiagnosticDir, "open_diagnostic_dir"},
}};

constexpr std::optional<Command> command_named(std::string_view name) {
    for (const auto& [command, text] : kCommandNames) {
        if (text == name) return command;
    }
    return std::nullopt;
}

// The events, with their payloads: a progress event (window/progress_json.h),
// `{}` for the three drag moves, and window/page_interface.h's
// drop_payload_json for a drop.
inline constexpr const char* kProgressEvent = "pixlane://progress";
inline constexpr const char* kDragEnterEvent = "pixlane://drag-enter";
inline constexpr const char* kDragOverEvent = "pixlane://drag-over";
inline constexpr const char* kDragLeaveEvent = "pixlane://drag-leave";
inline constexpr const char* kDragDropEvent = "pixlane://drag-drop";

inline constexpr std::array<std::string_view, 5> kEventNames{kProgressEvent, kDragEnterEvent, kDragOverEvent,
                                                             kDragLeaveEvent, kDragDropEvent};

// A progress event's `type`, in the order of ProgressEvent's alternatives.
inline constexpr std::array<std::string_view, 5> kProgressTypes{"collecting", "started", "file_started", "file_done",
                                                                "finished"};
static_assert(kProgressTypes.size() == std::variant_size_v<ProgressEvent>);

namespace detail {
template <class Event, class... Events>
constexpr std::size_t alternative_index(const std::variant<Events...>*) {
    constexpr std::array<bool, sizeof...(Events)> same{std::is_same_v<Event, Events>...};
    for (std::size_t i = 0; i < same.size(); ++i) {
        if (same[i]) return i;
    }
    return same.size();
}
}  // namespace detail

// The `type` of the alternative `Event`, e.g. "file_done" for FileDoneEvent.
template <class Event>
constexpr std::string_view progress_type() {
    return kProgressTypes[detail::alternative_index<Event>(static_cast<const ProgressEvent*>(nullptr))];
}

// The `empty_reason` of a "finished" whose batch had no file to process.
inline constexpr std::array<std::pair<EmptyBatchReason, std::string_view>, 4> kEmptyReasonNames{{
    {EmptyBatchReason::NoSuchPath, "no_such_path"},
    {EmptyBatchReason::NoImage, "no_image"},
    {EmptyBatchReason::FormatFilter, "format_filter"},
    {EmptyBatchReason::SizeLimit, "size_limit"},
}};

constexpr std::string_view empty_reason_name(EmptyBatchReason reason) {
    for (const auto& [value, text] : kEmptyReasonNames) {
        if (value == reason) return text;
    }
    return "no_image";
}

}  // namespace pixlane
