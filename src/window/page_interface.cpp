/*
 * Translates between the page's JSON messages and the C++ types of the window shell, in both
 * directions. The injected script posts JSON text, which is parsed into a command call or a dialog
 * request; the answer goes back in an envelope that the script unwraps into a resolved or rejected
 * promise. Events take a separate path: they are written as a script that calls the injected
 * dispatcher. The C++ functions keep no state between calls, while the listeners live in the page.
 */
#include "window/page_interface.h"

#include <nlohmann/json.hpp>

namespace pixlane {
namespace {

using Json = nlohmann::json;

// Paths and error texts may hold bytes that are not UTF-8; they are shown
// with replacement characters rather than failing the reply.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Running it twice keeps the first object and its listeners. Each listen call wraps its callback
// in a new function, so a callback registered twice runs twice and each unlisten removes just its
// own entry. Dispatch walks a copy of the set, so callbacks may add or remove listeners meanwhile,
// and one that throws is logged without stopping the others.
constexpr std::string_view kScript = R"JS((() => {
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
  const api = {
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
  // Called by the shell with queued [name, payload] pairs, oldest first.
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

// Known fields of the wrong type are skipped and keep their defaults; only a non-object options
// value or filter entry fails the request.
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

std::string_view page_interface_script() { return kScript; }

Result<PageMessage> parse_page_message(std::string_view text) {
    // With exceptions turned off, bad JSON yields a discarded value, which the object check below
    // rejects.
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
        out.args_json = args == message.end() ? "{}" : dump(*args);
        return out;
    }
    if (*kind == "openDialog") {
        const auto options = message.find("options");
        auto parsed = dialog_options(options == message.end() ? Json::object() : *options);
        if (!parsed) return Error{parsed.error()};
        // The invoke branch relies on the default kind, so this branch must set its own.
        out.kind = PageMessage::Kind::OpenDialog;
        out.dialog = std::move(parsed).value();
        return out;
    }
    return Error{"malformed message from the page"};
}

std::string reply_envelope(const CommandReply& reply) {
    // Success text is spliced in unquoted, so it must already be valid JSON: the text [1] gives
    // {"ok":true,"value":[1]}. Error text is plain and gets quoted below.
    if (reply.ok) return R"({"ok":true,"value":)" + reply.text + "}";
    return dump(Json{{"ok", false}, {"error", reply.text}});
}

std::string dialog_result_json(const std::vector<std::string>& paths, bool multiple) {
    // Must come before front(), which needs a non-empty vector; it also makes an empty multiple
    // choice null, not [].
    if (paths.empty()) return "null";
    if (!multiple) return dump(Json(paths.front()));
    return dump(Json(paths));
}

std::string drop_payload_json(const std::vector<std::string>& paths) { return dump(Json{{"paths", paths}}); }

// Names are quoted here, but payloads go in as they are and must be JSON. Events a with 1 and b
// with {} give __dispatch([["a",1],["b",{}]]).
std::string event_dispatch_script(const std::vector<PageEvent>& events) {
    std::string script = "window.pixlane.__dispatch([";
    bool first = true;
    for (const PageEvent& e : events) {
        if (!first) script += ',';
        first = false;
        script += '[';
        script += dump(Json(e.name));
        script += ',';
        script += e.json_payload;
        script += ']';
    }
    script += "]);";
    return script;
}

}  // namespace pixlane
