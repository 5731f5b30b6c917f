/*
 * Translates between the page's JavaScript and the shell's C++ types, in both directions. Each
 * injected script is a head that defines `post` and `listeners`, the shared API over them, and a
 * tail that publishes it as window.pixlane. A posted message comes back as text, which
 * parse_page_message turns into a command call or a dialog request; the answer leaves through
 * reply_envelope, bare for WebKit or wrapped with its id for WebView2. Queued events go out in
 * batches of [name, payload] pairs.
 */
#include "window/page_interface.h"

#include <nlohmann/json.hpp>

namespace pixlane {
namespace {

using Json = nlohmann::json;

// Paths and error texts may hold bytes that are not UTF-8; they are shown
// with replacement characters rather than failing the reply.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The interface both scripts give the page, over the `post` and the
// `listeners` each defines for its own shell.
constexpr std::string_view kPageApi = R"JS(  const api = {
    invoke(name, args = {}) {
      return post({ kind: 'invoke', name: String(name), args: args ?? {} });
    },
    listen(eventName, callback) {
      let set = listeners.get(eventName);
      if (!set) listeners.set(eventName, (set = new Set()));
      const entry = (payload) => callback(payload);
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    },
    openDialog(options = {}) {
      return post({ kind: 'openDialog', options: options ?? {} });
    },
  };
)JS";

// The WebKit shell: every post is answered by the promise it returns.
constexpr std::string_view kScriptHead = R"JS((() => {
  if (window.pixlane) return;
  const handler = window.webkit.messageHandlers.pixlane;
  const listeners = new Map();
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then(
      (reply) => {
        const r = JSON.parse(reply);
        if (r.ok) return r.value;
        throw r.error;
      },
      (e) => { throw asText(e); });
)JS";

// __dispatch has to be defined before Object.freeze, after which nothing can be added; not being
// enumerable, it stays out of a listing of the API. The loop runs over a copy of the set, so a
// callback may add or remove listeners without changing the current pass, and the try keeps one
// throwing callback from stopping the rest.
constexpr std::string_view kScriptTail = R"JS(  // Called by the shell with queued [name, payload] pairs, oldest first.
  Object.defineProperty(api, '__dispatch', {
    value(batch) {
      for (const [name, payload] of batch) {
        const set = listeners.get(name);
        if (!set) continue;
        for (const callback of [...set]) {
          try { callback(payload); } catch (e) { console.error(e); }
        }
      }
    },
  });
  Object.defineProperty(window, 'pixlane', { value: Object.freeze(api), enumerable: true });
})();
)JS";

// Posts carry no reply in WebView2: each call waits under its id for the
// shell's answering message. Events come as one message per batch.
constexpr std::string_view kWebViewScriptHead = R"JS((() => {
  if (window.pixlane) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const listeners = new Map();
  const waiting = new Map();
  let nextId = 1;
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const post = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      try {
        webview.postMessage({ ...message, id });
      } catch (e) {
        waiting.delete(id);
        reject(asText(e));
      }
    });
  const dispatch = (batch) => {
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (!set) continue;
      for (const callback of [...set]) {
        try { callback(payload); } catch (e) { console.error(e); }
      }
    }
  };
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (Array.isArray(data.events)) {
      dispatch(data.events);
      return;
    }
    const call = waiting.get(data.id);
    if (!call) return;
    waiting.delete(data.id);
    const reply = data.reply;
    if (reply && reply.ok) call.resolve(reply.value);
    else call.reject(reply ? reply.error : 'malformed reply');
  });
)JS";

constexpr std::string_view kWebViewScriptTail =
    R"JS(  Object.defineProperty(window, 'pixlane', { value: Object.freeze(api), enumerable: true });
})();
)JS";

// [[name, payload], ...]: the payloads are JSON text already.
std::string event_pairs(const std::vector<PageEvent>& events) {
    // Two events, a with {} and b with 1, give [["a",{}],["b",1]]; no events give [].
    std::string out = "[";
    bool first = true;
    for (const PageEvent& e : events) {
        if (!first) out += ',';
        first = false;
        out += '[';
        out += dump(Json(e.name));
        out += ',';
        // Pasted in unquoted, so each payload must be one complete JSON value or the whole batch
        // becomes unreadable.
        out += e.json_payload;
        out += ']';
    }
    out += ']';
    return out;
}

// Members that are missing or of the wrong type keep their defaults, so {"multiple":"yes"} leaves
// `multiple` false. Only options or a filter that isn't an object is an error.
Result<OpenDialogOptions> dialog_options(const Json& options) {
    OpenDialogOptions out;
    if (!options.is_object()) return Error{"openDialog: options must be an object"};
    if (auto it = options.find("multiple"); it != options.end() && it->is_boolean()) out.multiple = it->get<bool>();
    if (auto it = options.find("directory"); it != options.end() && it->is_boolean()) out.directory = it->get<bool>();
    if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
        for (const Json& f : *it) {
            if (!f.is_object()) return Error{"openDialog: each filter must be an object"};
            DialogFilter filter;
            if (auto name = f.find("name"); name != f.end() && name->is_string())
                filter.name = name->get<std::string>();
            // Entries that aren't strings are skipped one by one; a filter left without a name or
            // extensions is still added.
            if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
                for (const Json& e : *exts) {
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                }
            }
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

}  // namespace

std::string_view page_interface_script() {
    // Joined once, on the first call; the static string outlives the returned view. The order
    // matters, as the tail freezes the `api` object that the middle part creates.
    static const std::string script = std::string(kScriptHead) + std::string(kPageApi) + std::string(kScriptTail);
    return script;
}

std::string_view webview_interface_script() {
    static const std::string script =
        std::string(kWebViewScriptHead) + std::string(kPageApi) + std::string(kWebViewScriptTail);
    return script;
}

Result<PageMessage> parse_page_message(std::string_view text) {
    // With exceptions off, text that isn't JSON yields a discarded value, which is not an object
    // either, so the next check catches both.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return Error{"malformed message from the page"};
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) return Error{"malformed message from the page"};
    PageMessage out;
    if (*kind == "invoke") {
        const auto name = message.find("name");
        if (name == message.end() || !name->is_string()) return Error{"malformed message from the page"};
        out.command = name->get<std::string>();
        const auto args = message.find("args");
        // A call without args gets an empty object. Otherwise the value is written back as compact
        // text, whatever its type.
        out.args_json = args == message.end() ? "{}" : dump(*args);
        return out;
    }
    if (*kind == "openDialog") {
        const auto options = message.find("options");
        // Json::object() rather than a default Json, which is null and would be refused.
        auto parsed = dialog_options(options == message.end() ? Json::object() : *options);
        if (!parsed) return Error{parsed.error()};
        out.kind = PageMessage::Kind::OpenDialog;
        out.dialog = std::move(parsed).value();
        return out;
    }
    return Error{"malformed message from the page"};
}

std::string reply_envelope(const CommandReply& reply) {
    // On success reply.text is already JSON and goes in as it is: 3 gives {"ok":true,"value":3}.
    // On failure it is plain text, so the library has to quote and escape it.
    if (reply.ok) return R"({"ok":true,"value":)" + reply.text + "}";
    return dump(Json{{"ok", false}, {"error", reply.text}});
}

std::string dialog_result_json(const std::vector<std::string>& paths, bool multiple) {
    // Nothing chosen is null even with `multiple`, not an empty array. One path with `multiple`
    // still gives an array of one.
    if (paths.empty()) return "null";
    if (!multiple) return dump(Json(paths.front()));
    return dump(Json(paths));
}

std::string drop_payload_json(const std::vector<std::string>& paths) { return dump(Json{{"paths", paths}}); }

std::string event_dispatch_script(const std::vector<PageEvent>& events) {
    // JSON text serves directly as the JavaScript argument. page_interface_script must have run in
    // the page first, since it is what defines __dispatch.
    return "window.pixlane.__dispatch(" + event_pairs(events) + ");";
}

std::optional<std::uint64_t> page_message_id(std::string_view text) {
    // Page numbers are doubles: beyond 2^53 two ids could be one.
    constexpr std::uint64_t kLargestExact = std::uint64_t{1} << 53;
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    // Refuses negative numbers, strings and fractions, and also 1.0, which the parser stores as a
    // float.
    if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
    const auto value = id->get<std::uint64_t>();
    if (value == 0 || value > kLargestExact) return std::nullopt;
    return value;
}

std::string webview_reply_message(std::uint64_t id, const CommandReply& reply) {
    // Call 7 answered with 3 becomes {"id":7,"reply":{"ok":true,"value":3}}; the page looks 7 up
    // in `waiting` and settles that promise.
    return R"({"id":)" + std::to_string(id) + R"(,"reply":)" + reply_envelope(reply) + "}";
}

std::string webview_events_message(const std::vector<PageEvent>& events) {
    // The page tells this from a reply by its `events` array, which it checks for before looking
    // at an id.
    return R"({"events":)" + event_pairs(events) + "}";
}

}  // namespace pixlane
