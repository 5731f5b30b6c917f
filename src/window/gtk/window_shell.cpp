// The window face on GTK 3 and WebKitGTK: one window with a web view showing
// the embedded page from the app:// origin, the page's script interface, the
// command bridge behind it, events hopped onto the main loop in batches, and
// the page loaded anew when its process ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window/app_state.h"
#include "window/command_bridge.h"
#include "platform/platform.h"
#include "window/embedded_assets.h"
#include "window/gtk/native_input.h"
#include "window/page_interface.h"
#include "window/window_face.h"

namespace pixlane {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost/";
constexpr const char* kStartPage = "app://localhost/index.html";
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 900;
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 640;
// Events are gathered for a few milliseconds and handed to the page in one
// script call; one call per event would flood the page during a batch.
constexpr guint kEventBatchMs = 5;
constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;
// How long a closed window's batch gets to finish the files being written:
// a few seconds at most, with the window already gone.
constexpr auto kCloseWait = std::chrono::seconds(3);

struct Shell {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppState state;
    std::unique_ptr<CommandBridge> bridge;

    std::mutex events_mutex;
    std::vector<PageEvent> events;
    bool flush_scheduled = false;

    // Calls not answered yet; a batch may still run when the window closes.
    std::atomic<int> open_calls{0};
};

void fail_line(const std::string& text) {
    std::fprintf(stderr, "[Pixlane] %s\n", text.c_str());
    std::fflush(stderr);
}

// --- events to the page ---------------------------------------------------

void flush_events(Shell& shell) {
    std::vector<PageEvent> batch;
    {
        std::lock_guard lock(shell.events_mutex);
        batch.swap(shell.events);
        shell.flush_scheduled = false;
    }
    if (batch.empty()) return;
    const std::string script = event_dispatch_script(batch);
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Any thread: queue the event; the main loop delivers the queue shortly.
void queue_event(Shell& shell, std::string name, std::string payload) {
    bool schedule = false;
    {
        std::lock_guard lock(shell.events_mutex);
        shell.events.push_back({std::move(name), std::move(payload)});
        schedule = !std::exchange(shell.flush_scheduled, true);
    }
    if (schedule) {
        g_timeout_add(
            kEventBatchMs,
            [](gpointer data) -> gboolean {
                flush_events(*static_cast<Shell*>(data));
                return G_SOURCE_REMOVE;
            },
            &shell);
    }
}

// --- calls from the page --------------------------------------------------

// One message waiting for its answer; answered on the main thread only.
struct PendingReply {
    Shell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

gboolean deliver_reply(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    // Events queued before the answer reach the page before it, so the page
    // has seen "finished" when optimize_paths resolves.
    flush_events(*pending->shell);
    JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    pending->shell->open_calls.fetch_sub(1);
    return G_SOURCE_REMOVE;
}

// Any thread: hop to the main loop with the answer.
std::function<void(std::string)> reply_sender(Shell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply{&shell,
                                     webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                     {}};
    shell.open_calls.fetch_add(1);
    return [pending](std::string envelope) {
        pending->envelope = std::move(envelope);
        // Always through the main loop's queue: a worker thread must never
        // run this itself, not even once the loop has stopped.
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
    };
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    auto send = reply_sender(shell, message, reply);
    gchar* text = jsc_value_to_string(message);
    auto parsed = parse_page_message(text ? text : "");
    g_free(text);
    if (!parsed) {
        send(reply_envelope({false, parsed.error()}));
        return TRUE;
    }
    PageMessage& call = parsed.value();
    if (call.kind == PageMessage::Kind::OpenDialog) {
        show_open_dialog(GTK_WINDOW(shell.window), call.dialog, [send](std::string json) {
            send(reply_envelope({true, std::move(json)}));
        });
        return TRUE;
    }
    shell.bridge->dispatch(call.command, call.args_json, [send](CommandReply r) { send(reply_envelope(r)); });
    return TRUE;
}

// --- page content and navigation -------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::string name = path ? path : "";
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.empty()) name = "index.html";
    std::optional<std::string> bytes;
    if (uri.starts_with(kOrigin)) bytes = load_asset(kUiAssets, name);
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(bytes->size());
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    const std::string type(content_type_for(name));
    webkit_uri_scheme_request_finish(request, stream, size, type.c_str());
    g_object_unref(stream);
    g_bytes_unref(body);
}

// The page never leaves the app's origin: a dropped file or a link must not
// replace it, and no second window opens.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, kOrigin)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's process ended (a crash in the renderer, or killed): the view
// would stay frozen on its last frame. The page is loaded anew and draws the
// running batch, or the ended one, from the window's record of it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    fail_line(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ページの表示プロセスがメモリ上限で終了: 再読み込み"
                                                                 : "ページの表示プロセスが終了: 再読み込み");
    webkit_web_view_load_uri(view, kStartPage);
}

// --- window ------------------------------------------------------------------

void set_icon(GtkWindow* window) {
    const auto png = load_asset(kIconAssets, "icon-16.png");
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
}

bool automation_requested() {
    const auto value = platform::environment(kAutomationVariable);
    return value && *value == "1";
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Pixlane");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver gets the one existing window; the app never opens another.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                         return static_cast<Shell*>(shell)->view;
                     }),
                     data);
}

WebKitWebView* build_web_view(Shell& shell, bool automation) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script(page_interface_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::pixlane", G_CALLBACK(on_page_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kPageMessageHandler, nullptr);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(context);  // the view keeps it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    return view;
}

GtkWidget* build_window(Shell& shell) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, kWindowTitle);
    gtk_window_set_default_size(w, kDefaultWidth, kDefaultHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    set_icon(w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // A script or the driver closing the page closes the window.
    g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), window);
    return window;
}

// What the window needs before it opens; checked on a thread with a deep
// stack so a large page never strains the main thread's stack.
bool page_is_embedded() {
    bool found = false;
    const bool ran = platform::run_on_thread_with_stack(kContextStackBytes, [&found] {
        found = load_asset(kUiAssets, "index.html").has_value();
    });
    return ran && found;
}

}  // namespace

int run_window_app() {
    if (!page_is_embedded()) {
        fail_line("アプリケーションコンテキストの作成に失敗: ページが埋め込まれていない");
        return kWindowExitFailed;
    }
    g_set_prgname("com.tessmoor.pixlane");
    g_set_application_name("Pixlane");
    if (!gtk_init_check(nullptr, nullptr)) {
        fail_line("ウィンドウ起動失敗: ディスプレイに接続できない");
        return kWindowExitFailed;
    }
    // Lives until the process ends: batch threads may still hold it when the
    // window closes.
    auto* shell = new Shell;
    shell->bridge =
        std::make_unique<CommandBridge>(shell->state, [shell](const std::string& name, const std::string& payload) {
            queue_event(*shell, name, payload);
        });
    shell->view = build_web_view(*shell, automation_requested());
    intercept_file_drops(GTK_WIDGET(shell->view),
                         [shell](const char* name, const std::string& payload) { queue_event(*shell, name, payload); });
    shell->window = build_window(*shell);
    webkit_web_view_load_uri(shell->view, kStartPage);
    gtk_widget_show_all(shell->window);
    gtk_window_present(GTK_WINDOW(shell->window));
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
    gtk_main();
    // The window is gone from the screen before the wait.
    gdk_display_flush(gdk_display_get_default());
    const bool batches_ended = shell->bridge->shut_down(kCloseWait);
    // A batch still running is not waited for longer; leave without running
    // the exit handlers its threads might still depend on.
    if (!batches_ended || shell->open_calls.load() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace pixlane
