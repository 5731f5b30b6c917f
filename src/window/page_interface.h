// The page's side of the window shell, kept free of GTK: the script injected
// at document start (window.pixlane), the messages it posts, the reply form
// it expects and the script that delivers queued events to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "window/command_bridge.h"
#include "util/result.h"

namespace pixlane {

// Name of the script message handler the injected script posts to.
inline constexpr const char* kPageMessageHandler = "pixlane";

inline constexpr const char* kDragEnterEvent = "pixlane://drag-enter";
inline constexpr const char* kDragOverEvent = "pixlane://drag-over";
inline constexpr const char* kDragLeaveEvent = "pixlane://drag-leave";
inline constexpr const char* kDragDropEvent = "pixlane://drag-drop";

// Defines window.pixlane { invoke, listen, openDialog }.
std::string_view page_interface_script();

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dot
};

struct OpenDialogOptions {
    bool multiple = false;
    bool directory = false;
    std::vector<DialogFilter> filters;
};

// One posted message: a command call or an open-dialog request.
struct PageMessage {
    enum class Kind { Invoke, OpenDialog };
    Kind kind = Kind::Invoke;
    std::string command;    // Invoke
    std::string args_json;  // Invoke: the argument object as JSON text
    OpenDialogOptions dialog;
};

Result<PageMessage> parse_page_message(std::string_view text);

// The text the posted message resolves with; the script turns it into a
// resolved value or a rejection with the error text.
std::string reply_envelope(const CommandReply& reply);

// JSON result of the open dialog: null when nothing was chosen, a path, or an
// array of paths when `multiple` was asked for.
std::string dialog_result_json(const std::vector<std::string>& paths, bool multiple);

// Payload of pixlane://drag-drop.
std::string drop_payload_json(const std::vector<std::string>& paths);

struct PageEvent {
    std::string name;
    std::string json_payload;
};

// One script delivering the events to the page's listeners in order.
std::string event_dispatch_script(const std::vector<PageEvent>& events);

}  // namespace pixlane
