// Test-only HTTP server: serves the embedded page on 127.0.0.1 and carries the
// page's script interface to the real command dispatcher, so a browser test
// can run a real batch from a click. Prints the chosen port as its first line
// and serves until stdin closes or SIGTERM.
//
//   GET  /<asset>              the embedded page (index.html gets the shim)
//   GET  /__pixlane/bridge.js  window.pixlane over HTTP
//   GET  /__pixlane/webview.js the Windows shell's window.pixlane (over
//                              chrome.webview), for a test that brings its own
//   POST /invoke               {name, args} -> {ok, value | error, after}
//   GET  /events               Server-Sent Events, one per emitted event
//
// Every event carries a sequence number and every reply the number of the last
// event sent before it, so the shim can hold a reply until the events that
// preceded it on the server have been delivered (two connections give no
// order between them).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window/app_state.h"
#include "window/command_bridge.h"
#include "window/embedded_assets.h"
#include "window/page_interface.h"

namespace {

// Accepts loopback connections and gives each its own detached thread, which reads one request,
// answers it and closes the socket. An event stream keeps its thread until the browser leaves, and
// a command call keeps its thread until the dispatcher replies. What the threads share sits in one
// Server: commands enter through its bridge, the events they emit go through the hub to the open
// streams, and the hub's counter ties replies to events. The bridge has to exist before the first
// connection is accepted, because the threads use it unchecked.
constexpr std::string_view kShimPath = "/__pixlane/bridge.js";
// 1 MiB, applied separately to the request head and to the declared body length.
constexpr std::size_t kMaxRequestBytes = 1u << 20;

// Calls and subscriptions wait for the event stream to open, so no event they cause can be sent
// before the page is on the hub's list. A reply with after 5 while delivered is 3 stays in held
// until events 4 and 5 have run their callbacks. The listener list is copied before the callbacks
// run, so one of them may unsubscribe without another being skipped.
constexpr std::string_view kShim = R"JS(// window.pixlane over HTTP for the loopback test server.
(() => {
  const listeners = new Map();
  const held = [];  // replies waiting for the events sent before them
  let delivered = 0;
  const deliver = (event, payload) => {
    for (const callback of [...(listeners.get(event) ?? [])]) {
      try { callback(payload); } catch (error) { console.error(error); }
    }
  };
  const release = () => {
    for (let i = 0; i < held.length;) {
      if (held[i].after <= delivered) held.splice(i, 1)[0].settle();
      else i += 1;
    }
  };
  const source = new EventSource('/events');
  const ready = new Promise((resolve) => source.addEventListener('open', resolve, { once: true }));
  source.onmessage = (message) => {
    const { seq, event, payload } = JSON.parse(message.data);
    delivered = seq;
    deliver(event, payload);
    release();
  };
  window.__pixlaneLoopback = {
    ready,
    deliver,
    listenerCount: (event) => (listeners.get(event) ?? []).length,
  };
  window.pixlane = {
    async invoke(name, args = {}) {
      await ready;
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name, args }),
      });
      const reply = await response.json();
      await new Promise((resolve) => {
        held.push({ after: reply.after, settle: resolve });
        release();
      });
      if (!reply.ok) throw reply.error;
      return reply.value;
    },
    async listen(event, callback) {
      await ready;
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(callback);
      return () => {
        const list = listeners.get(event) ?? [];
        const at = list.indexOf(callback);
        if (at >= 0) list.splice(at, 1);
      };
    },
    openDialog() {
      return Promise.resolve(null);
    },
  };
})();
)JS";

// Loops because send may take just part of the bytes. A closed peer gives false here; MSG_NOSIGNAL
// keeps it from raising SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A status other than 200 or 404 goes out with the reason text of a 400, so a new status needs its
// own case here.
void respond(int fd, int status, std::string_view type, std::string_view body) {
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "Content-Type: " + std::string(type) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (send_all(fd, head)) send_all(fd, body);
}

// Open event streams and the sequence number of the last event written. One
// mutex orders the writes, so every stream sees the events in emit order.
struct EventHub {
    std::mutex mutex;
    // Descriptors are borrowed: serve_connection closes them, after serve_events has taken them
    // off this list.
    std::vector<int> streams;
    // The first event is number 1. The shim's delivered also starts at 0, so a reply sent before
    // any event is released at once.
    long long sequence = 0;

    // The payload is pasted in as it is, so it must be JSON on a single line: a line break would
    // end the data field early. The name is plain text and gets its quotes from dump.
    void publish(const std::string& name, const std::string& payload_json) {
        std::lock_guard lock(mutex);
        sequence += 1;
        const std::string message = "data: {\"seq\":" + std::to_string(sequence) +
                                    ",\"event\":" + nlohmann::json(name).dump() + ",\"payload\":" + payload_json +
                                    "}\n\n";
        // A failed send is ignored here; the stream's own thread notices the closed connection and
        // removes it.
        for (const int fd : streams) send_all(fd, message);
    }

    // Takes the mutex, so it waits for a publish in progress and the number returned belongs to an
    // event already written to the streams.
    long long last() {
        std::lock_guard lock(mutex);
        return sequence;
    }
};

struct Server {
    pixlane::AppState state;
    EventHub hub;
    // Optional so that main can build it once the Server has an address, which the emit callback
    // captures.
    std::optional<pixlane::CommandBridge> bridge;
};

struct Request {
    std::string method;
    std::string path;
    std::string body;
};

// None means a broken, oversized or closed request, and the caller then hangs up without a reply.
std::optional<Request> read_request(int fd) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buffer[8192];
    // Searches the whole buffer again after each read, so a blank line split between two reads is
    // still found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Checked before the append, so the head can pass the limit by at most one buffer of 8192
        // bytes.
        if (got <= 0 || data.size() > kMaxRequestBytes) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    const std::string_view head(data.data(), head_end);
    const std::size_t first_space = head.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds nothing either; the check
    // below covers both.
    const std::size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
    request.method = head.substr(0, first_space);
    // For "GET /events HTTP/1.1" the spaces are at 3 and 11, so 7 characters from position 4 give
    // "/events".
    request.path = head.substr(first_space + 1, second_space - first_space - 1);
    if (const std::size_t query = request.path.find('?'); query != std::string::npos) request.path.resize(query);

    std::size_t length = 0;
    // Header names may come in any case, so the length is looked up in a lower-case copy.
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, line break and colon included. strtoull skips the
        // blank after it and gives 0 when no digits follow.
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    }
    if (length > kMaxRequestBytes) return std::nullopt;
    // Part of the body may have arrived in the same reads as the head; the loop fetches the rest.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

// Holds the connection open as an event stream until the browser closes it.
void serve_events(Server& server, int fd) {
    {
        // The headers go out and the stream joins the list under one lock, so no event can slip in
        // between the browser's open and the registration.
        std::lock_guard lock(server.hub.mutex);
        if (!send_all(fd,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Cache-Control: no-store\r\nConnection: close\r\n\r\n: open\n\n")) {
            return;
        }
        server.hub.streams.push_back(fd);
    }
    char buffer[256];
    // Blocks until the browser hangs up; bytes it might send are dropped.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    std::lock_guard lock(server.hub.mutex);
    // Has to happen before the caller closes fd: the system may give the same number to a new
    // connection, which would then receive events.
    std::erase(server.hub.streams, fd);
}

void serve_invoke(Server& server, int fd, const std::string& body) {
    // The false turns exceptions off, so malformed JSON comes back as a discarded value and ends
    // in a 400.
    const auto call = nlohmann::json::parse(body, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string()) {
        respond(fd, 400, "text/plain; charset=utf-8", "expected {name, args}");
        return;
    }
    const std::string args = call.contains("args") ? call["args"].dump() : "{}";
    std::promise<std::string> answer;
    auto answered = answer.get_future();
    // The callback borrows the local promise, which stays alive because this function waits for
    // the answer below. It must be called exactly once: without a call the thread waits on, and a
    // second set_value throws.
    server.bridge->dispatch(call["name"].get<std::string>(), args, [&answer, &server](pixlane::CommandReply reply) {
        // Read after the dispatcher's last emit for this call.
        const std::string after = std::to_string(server.hub.last());
        if (reply.ok) {
            // A successful reply's text is already JSON and goes in unquoted, while an error is
            // plain text and needs dump to become a JSON string.
            answer.set_value("{\"ok\":true,\"after\":" + after + ",\"value\":" + reply.text + "}");
        } else {
            answer.set_value("{\"ok\":false,\"after\":" + after + ",\"error\":" + nlohmann::json(reply.text).dump() +
                             "}");
        }
    });
    respond(fd, 200, "application/json", answered.get());
}

void serve_asset(int fd, std::string path) {
    if (path == "/") path = "/index.html";
    if (path == kShimPath) {
        respond(fd, 200, "text/javascript; charset=utf-8", kShim);
        return;
    }
    if (path == "/__pixlane/webview.js") {
        respond(fd, 200, "text/javascript; charset=utf-8", std::string(pixlane::webview_interface_script()));
        return;
    }
    const std::string name = path.substr(1);
    auto bytes = pixlane::load_asset(pixlane::kUiAssets, name);
    if (!bytes) {
        respond(fd, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    if (name == "index.html") {
        const std::string tag = "<script src=\"" + std::string(kShimPath) + "\"></script>";
        // Placed right after the six characters of the head tag, so window.pixlane exists before
        // later scripts in the page run.
        if (const std::size_t at = bytes->find("<head>"); at != std::string::npos) bytes->insert(at + 6, tag);
    }
    std::string type(pixlane::content_type_for(name));
    if (type.starts_with("text/")) type += "; charset=utf-8";
    respond(fd, 200, type, *bytes);
}

// Owns fd and closes it after whichever handler ran, also when the request could not be read.
void serve_connection(Server& server, int fd) {
    if (const auto request = read_request(fd)) {
        if (request->method == "GET" && request->path == "/events") {
            serve_events(server, fd);
        } else if (request->method == "POST" && request->path == "/invoke") {
            serve_invoke(server, fd, request->body);
        } else if (request->method == "GET") {
            serve_asset(fd, request->path);
        } else {
            respond(fd, 400, "text/plain; charset=utf-8", "unsupported");
        }
    }
    ::close(fd);
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below writes the choice back into
    // address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("pixlane_test_server");
        return 1;
    }
    // Lives until the process ends: connection and batch threads may hold it.
    auto* server = new Server;
    server->bridge.emplace(server->state, [server](const std::string& name, const std::string& payload) {
        server->hub.publish(name, payload);
    });
    std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    // Standard output is buffered when it is a pipe, so without the flush the waiting test would
    // not see the port. The socket is already listening, so a client may connect at once.
    std::fflush(stdout);

    std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
        // Ends the process without running static destructors, which other threads might still
        // depend on.
        std::_Exit(0);
    }).detach();

    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve_connection, std::ref(*server), fd).detach();
    }
}
