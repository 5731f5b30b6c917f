// The page's side of the window shells, kept free of GTK and Win32: the
// scripts injected at document start (window.pixlane over WebKit's message
// handler or over WebView2's chrome.webview), the messages they post, the
// reply form they expect and how queued events reach them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "window/command_bridge.h"
#include "window/page_names.h"

namespace pixlane {

// Name of the script message handler the injected script posts to.
inline constexpr const char* kPageMessageHandler = "pixlane";

// Defines window.pixlane { invoke, listen, openDialog } over WebKit's
// script message handler, whose posts resolve with the reply.
std::string_view page_interface_script();

// The same window.pixlane over WebView2's window.chrome.webview, whose
// messages carry no reply: each call posts its message with an "id" member,
// and the shell answers with webview_reply_message(id, ...); events arrive
// as webview_events_message(...).
std::string_view webview_interface_script();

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

// The "id" a WebView2 message carries: a whole number from 1 up to 2^53;
// none when it has none, so that its answer cannot be matched.
std::optional<std::uint64_t> page_message_id(std::string_view text);

// The WebView2 message answering call `id` with reply_envelope(reply).
std::string webview_reply_message(std::uint64_t id, const CommandReply& reply);

// The WebView2 message delivering the events to the page's listeners in order.
std::string webview_events_message(const std::vector<PageEvent>& events);

}  // namespace pixlane
