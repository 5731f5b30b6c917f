// The window face on Windows: one Win32 window hosting a WebView2 that shows
// the embedded page from http://pixlane.localhost/ (answered from memory,
// never from the network), window.pixlane over chrome.webview, the command
// bridge behind it, and events hopped onto the UI thread in batches.
//
// WebView2 is reached without its SDK: window/win32/webview2.h declares the
// interfaces, window/webview2_runtime.h finds the installed runtime, whose
// own entry point creates the environment. Every WebView2 object lives on
// this (the main, single-threaded-apartment) thread; workers reach it only by
// posting window messages.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_registry.h"
#include "window/app_state.h"
#include "window/command_bridge.h"
#include "window/embedded_assets.h"
#include "window/page_interface.h"
#include "window/webview2_runtime.h"
#include "window/win32/com.h"
#include "window/win32/native_input.h"
#include "window/win32/runtime_dialog.h"
#include "window/win32/webview2.h"
#include "window/window_face.h"

namespace pixlane {
namespace {

using namespace webview2;
using win32::Com;
using win32::Handler;
using win32::take_string;
using win32::to_utf8;
using win32::to_wide;

constexpr const wchar_t* kWindowClass = L"PixlaneWindow";
constexpr const wchar_t* kAppUserModelId = L"com.tessmoor.pixlane";
constexpr std::string_view kOrigin = "http://pixlane.localhost/";
constexpr const wchar_t* kStartPage = L"http://pixlane.localhost/index.html";
constexpr const wchar_t* kRequestFilter = L"http://pixlane.localhost/*";
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 900;
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 640;
// Events are gathered for a few milliseconds and handed to the page in one
// message; one message per event would flood the page during a batch.
constexpr UINT kEventBatchMs = 5;
constexpr UINT_PTR kFlushTimer = 1;
constexpr auto kCloseWait = std::chrono::seconds(3);
// The page's background (styles.css), shown until the page paints.
constexpr COLORREF kBackground = RGB(0xf5, 0xf6, 0xf8);

// Posted to the window from any thread.
constexpr UINT kFlushMessage = WM_APP + 1;
// The runtime could not be started or died: wParam 1 when it never showed
// the page (the missing-runtime dialog), 0 when it failed later.
constexpr UINT kRuntimeFailedMessage = WM_APP + 2;
// An open-dialog request (lParam: a DialogRequest* to adopt).
constexpr UINT kDialogMessage = WM_APP + 3;

struct Reply {
    std::uint64_t id;
    CommandReply reply;
};
using Outgoing = std::variant<PageEvent, Reply>;

struct DialogRequest {
    std::uint64_t id;
    OpenDialogOptions options;
};

struct Shell {
    HWND window = nullptr;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    AppState state;
    std::unique_ptr<CommandBridge> bridge;
    bool page_shown = false;
    int exit_status = 0;

    // Filled by any thread, emptied on the UI thread in order.
    std::mutex outbox_mutex;
    std::vector<Outgoing> outbox;
    bool flush_posted = false;

    // Calls not answered yet; a batch may still run when the window closes.
    std::atomic<int> open_calls{0};
};

void fail_line(const std::string& text) {
    platform::attach_parent_console();
    platform::write_standard(platform::StandardStream::Error, "[Pixlane] " + text + "\n");
}

int dpi_of(HWND window) {
    const UINT dpi = window ? ::GetDpiForWindow(window) : 0;
    return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : static_cast<int>(dpi);
}

// The outer size of a window whose client area is width × height logical pixels.
SIZE outer_size(int width, int height, int dpi, DWORD style) {
    RECT rect{0, 0, MulDiv(width, dpi, USER_DEFAULT_SCREEN_DPI), MulDiv(height, dpi, USER_DEFAULT_SCREEN_DPI)};
    if (!::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, static_cast<UINT>(dpi)))
        ::AdjustWindowRectEx(&rect, style, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// --- to the page -------------------------------------------------------------

void post_to_page(Shell& shell, const std::string& json) {
    if (!shell.view) return;
    const std::wstring text = to_wide(json);
    (void)shell.view->lpVtbl->PostWebMessageAsJson(shell.view.get(), text.c_str());
}

// UI thread: everything queued, in order; consecutive events as one message.
void flush_outbox(Shell& shell) {
    std::vector<Outgoing> items;
    {
        std::lock_guard lock(shell.outbox_mutex);
        items.swap(shell.outbox);
        shell.flush_posted = false;
    }
    std::vector<PageEvent> events;
    for (Outgoing& item : items) {
        if (auto* event = std::get_if<PageEvent>(&item)) {
            events.push_back(std::move(*event));
            continue;
        }
        if (!events.empty()) post_to_page(shell, webview_events_message(std::exchange(events, {})));
        const Reply& reply = std::get<Reply>(item);
        post_to_page(shell, webview_reply_message(reply.id, reply.reply));
        shell.open_calls.fetch_sub(1);
    }
    if (!events.empty()) post_to_page(shell, webview_events_message(events));
}

// Any thread.
void queue_outgoing(Shell& shell, Outgoing item) {
    bool post = false;
    {
        std::lock_guard lock(shell.outbox_mutex);
        shell.outbox.push_back(std::move(item));
        post = !std::exchange(shell.flush_posted, true);
    }
    // A window already gone drops the message; nothing waits for it.
    if (post) ::PostMessageW(shell.window, kFlushMessage, 0, 0);
}

void queue_event(Shell& shell, std::string name, std::string payload) {
    queue_outgoing(shell, PageEvent{std::move(name), std::move(payload)});
}

void answer(Shell& shell, std::uint64_t id, CommandReply reply) { queue_outgoing(shell, Reply{id, std::move(reply)}); }

// --- from the page -------------------------------------------------------------

HRESULT on_web_message(Shell& shell, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    if (FAILED(args->lpVtbl->get_Source(args, &source))) return S_OK;
    if (!take_string(source).starts_with(kOrigin)) return S_OK;
    LPWSTR json = nullptr;
    if (FAILED(args->lpVtbl->get_WebMessageAsJson(args, &json))) return S_OK;
    const std::string text = take_string(json);
    const auto id = page_message_id(text);
    if (!id) return S_OK;  // nobody waits for an answer that cannot be matched
    shell.open_calls.fetch_add(1);
    auto parsed = parse_page_message(text);
    if (!parsed) {
        answer(shell, *id, {false, parsed.error()});
        return S_OK;
    }
    PageMessage& call = parsed.value();
    if (call.kind == PageMessage::Kind::OpenDialog) {
        // Shown from the window's own loop, not inside the runtime's event.
        auto request = std::make_unique<DialogRequest>(DialogRequest{*id, std::move(call.dialog)});
        if (::PostMessageW(shell.window, kDialogMessage, 0, reinterpret_cast<LPARAM>(request.get())))
            (void)request.release();
        else
            answer(shell, *id, {true, "null"});
        return S_OK;
    }
    const std::uint64_t call_id = *id;
    Shell* target = &shell;
    shell.bridge->dispatch(call.command, call.args_json,
                           [target, call_id](CommandReply reply) { answer(*target, call_id, std::move(reply)); });
    return S_OK;
}

// Every request under the filter is answered: the asset, or 404. One left
// unanswered would go to the network.
HRESULT on_resource_request(Shell& shell, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->lpVtbl->get_Request(args, request.put())) || !request) return S_OK;
    LPWSTR uri_text = nullptr;
    if (FAILED(request->lpVtbl->get_Uri(request.get(), &uri_text))) return S_OK;
    const std::string uri = take_string(uri_text);
    std::optional<std::string> bytes;
    std::string name;
    if (uri.starts_with(kOrigin)) {
        name = uri.substr(kOrigin.size());
        name = name.substr(0, name.find_first_of("?#"));
        if (name.empty()) name = "index.html";
        bytes = load_asset(kUiAssets, name);
    }
    IStream* stream = nullptr;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain; charset=utf-8";
    if (bytes) {
        stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size()));
        status = 200;
        reason = L"OK";
        headers = L"Content-Type: " + to_wide(content_type_for(name));
    } else {
        stream = ::SHCreateMemStream(nullptr, 0);
    }
    Com<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = shell.environment->lpVtbl->CreateWebResourceResponse(shell.environment.get(), stream, status,
                                                                              reason, headers.c_str(), response.put());
    if (stream) stream->Release();
    if (SUCCEEDED(made) && response) (void)args->lpVtbl->put_Response(args, response.get());
    return S_OK;
}

// The page never leaves its origin: a dropped file or a link must not
// replace it.
HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    const bool ours = SUCCEEDED(args->lpVtbl->get_Uri(args, &uri)) && take_string(uri).starts_with(kOrigin);
    if (!ours) (void)args->lpVtbl->put_Cancel(args, TRUE);
    return S_OK;
}

// No second window; a web, e-mail or telephone link meant for one opens with
// the system's handler instead.
HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    (void)args->lpVtbl->put_Handled(args, TRUE);
    LPWSTR uri_text = nullptr;
    if (FAILED(args->lpVtbl->get_Uri(args, &uri_text))) return S_OK;
    const std::string uri = take_string(uri_text);
    for (std::string_view scheme : {"https://", "http://", "mailto:", "tel:"}) {
        if (uri.starts_with(scheme)) {
            ::ShellExecuteW(nullptr, L"open", to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        }
    }
    return S_OK;
}

// --- building the web view -----------------------------------------------------

void resize_view(Shell& shell) {
    if (!shell.controller) return;
    RECT client{};
    ::GetClientRect(shell.window, &client);
    (void)shell.controller->lpVtbl->put_Bounds(shell.controller.get(), client);
}

void lock_down(ICoreWebView2* view) {
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->lpVtbl->get_Settings(view, settings.put())) && settings) {
        (void)settings->lpVtbl->put_AreDevToolsEnabled(settings.get(), FALSE);
        (void)settings->lpVtbl->put_AreDefaultContextMenusEnabled(settings.get(), FALSE);
        (void)settings->lpVtbl->put_AreHostObjectsAllowed(settings.get(), FALSE);
        (void)settings->lpVtbl->put_IsZoomControlEnabled(settings.get(), FALSE);
        // Reload, find, print and the like; older runtimes lack the switch.
        if (auto settings3 = settings.query<ICoreWebView2Settings3>(kIid_ICoreWebView2Settings3))
            (void)settings3->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(settings3.get(), FALSE);
    }
}

void runtime_failed(Shell& shell, bool before_page) {
    ::PostMessageW(shell.window, kRuntimeFailedMessage, before_page ? 1 : 0, 0);
}

// Loads our page into the view; a view gone, or one that refuses, is the
// runtime failing.
void load_start_page(Shell& shell, bool before_page) {
    if (!shell.view || FAILED(shell.view->lpVtbl->Navigate(shell.view.get(), kStartPage)))
        runtime_failed(shell, before_page);
}

HRESULT on_controller_created(Shell& shell, HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller || !shell.window) {
        runtime_failed(shell, true);
        return S_OK;
    }
    shell.controller = Com<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->lpVtbl->get_CoreWebView2(controller, shell.view.put())) || !shell.view) {
        runtime_failed(shell, true);
        return S_OK;
    }
    ICoreWebView2* view = shell.view.get();
    Shell* target = &shell;
    // Drops are taken by our own target on the window (native_input); the
    // runtime's would navigate to the file.
    if (auto controller4 = shell.controller.query<ICoreWebView2Controller4>(kIid_ICoreWebView2Controller4))
        (void)controller4->lpVtbl->put_AllowExternalDrop(controller4.get(), FALSE);
    if (auto controller3 = shell.controller.query<ICoreWebView2Controller3>(kIid_ICoreWebView2Controller3)) {
        (void)controller3->lpVtbl->put_ShouldDetectMonitorScaleChanges(controller3.get(), TRUE);
        (void)controller3->lpVtbl->put_BoundsMode(controller3.get(), 0);  // raw pixels
    }
    lock_down(view);
    EventRegistrationToken token{};
    {
        auto handler =
            Handler<ICoreWebView2WebMessageReceivedEventHandler, kIid_ICoreWebView2WebMessageReceivedEventHandler,
                    ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::
                make([target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    return on_web_message(*target, args);
                });
        (void)view->lpVtbl->add_WebMessageReceived(view, handler.get(), &token);
    }
    {
        auto handler =
            Handler<ICoreWebView2WebResourceRequestedEventHandler, kIid_ICoreWebView2WebResourceRequestedEventHandler,
                    ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>::
                make([target](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    return on_resource_request(*target, args);
                });
        (void)view->lpVtbl->add_WebResourceRequested(view, handler.get(), &token);
        (void)view->lpVtbl->AddWebResourceRequestedFilter(view, kRequestFilter, 0);
    }
    {
        auto handler =
            Handler<ICoreWebView2NavigationStartingEventHandler, kIid_ICoreWebView2NavigationStartingEventHandler,
                    ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::
                make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    return on_navigation_starting(args);
                });
        (void)view->lpVtbl->add_NavigationStarting(view, handler.get(), &token);
    }
    {
        auto handler =
            Handler<ICoreWebView2NewWindowRequestedEventHandler, kIid_ICoreWebView2NewWindowRequestedEventHandler,
                    ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::
                make(
                    [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); });
        (void)view->lpVtbl->add_NewWindowRequested(view, handler.get(), &token);
    }
    {
        // window.close() in the page closes the window.
        auto handler =
            Handler<ICoreWebView2WindowCloseRequestedEventHandler, kIid_ICoreWebView2WindowCloseRequestedEventHandler,
                    ICoreWebView2*, IUnknown*>::make([target](ICoreWebView2*, IUnknown*) {
                ::PostMessageW(target->window, WM_CLOSE, 0, 0);
                return S_OK;
            });
        (void)view->lpVtbl->add_WindowCloseRequested(view, handler.get(), &token);
    }
    {
        auto handler =
            Handler<ICoreWebView2ProcessFailedEventHandler, kIid_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                    ICoreWebView2ProcessFailedEventArgs*>::make([target](ICoreWebView2*,
                                                                         ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind = 0;
                (void)args->lpVtbl->get_ProcessFailedKind(args, &kind);
                if (kind == kProcessFailedBrowserExited) {
                    // Nothing is left to show the page in.
                    runtime_failed(*target, false);
                } else if (kind == kProcessFailedRenderExited) {
                    // The page's renderer gone: the view would stay frozen.
                    // The page is loaded anew and draws the running batch,
                    // or the ended one, from the window's record of it.
                    fail_line("ページの表示プロセスが終了: 再読み込み");
                    load_start_page(*target, false);
                }
                // Other helpers come back by themselves.
                return S_OK;
            });
        (void)view->lpVtbl->add_ProcessFailed(view, handler.get(), &token);
    }
    {
        auto handler =
            Handler<ICoreWebView2NavigationCompletedEventHandler, kIid_ICoreWebView2NavigationCompletedEventHandler,
                    ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>::
                make([target](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL success = FALSE;
                    (void)args->lpVtbl->get_IsSuccess(args, &success);
                    if (success) target->page_shown = true;
                    return S_OK;
                });
        (void)view->lpVtbl->add_NavigationCompleted(view, handler.get(), &token);
    }
    resize_view(shell);
    (void)controller->lpVtbl->put_IsVisible(controller, TRUE);
    // The interface script must be in place before the page's first script:
    // navigate once the runtime has taken it.
    const std::wstring script = to_wide(webview_interface_script());
    auto added = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                         kIid_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                         LPCWSTR>::make([target](HRESULT added_result, LPCWSTR) {
        if (FAILED(added_result))
            runtime_failed(*target, true);
        else
            load_start_page(*target, true);
        return S_OK;
    });
    if (FAILED(view->lpVtbl->AddScriptToExecuteOnDocumentCreated(view, script.c_str(), added.get())))
        runtime_failed(shell, true);
    (void)shell.controller->lpVtbl->MoveFocus(shell.controller.get(), 0);
    watch_file_drops(shell.window,
                     [target](const char* name, const std::string& payload) { queue_event(*target, name, payload); });
    return S_OK;
}

HRESULT on_environment_created(Shell& shell, HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment || !shell.window) {
        runtime_failed(shell, true);
        return S_OK;
    }
    shell.environment = Com<ICoreWebView2Environment>::share(environment);
    Shell* target = &shell;
    auto handler =
        Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                kIid_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                ICoreWebView2Controller*>::make([target](HRESULT created, ICoreWebView2Controller* controller) {
            return on_controller_created(*target, created, controller);
        });
    if (FAILED(environment->lpVtbl->CreateCoreWebView2Controller(environment, shell.window, handler.get())))
        runtime_failed(shell, true);
    return S_OK;
}

std::wstring user_data_folder() {
    if (auto chosen = platform::environment("WEBVIEW2_USER_DATA_FOLDER"); chosen && !chosen->empty())
        return to_wide(*chosen);
    const auto local = platform::environment("LOCALAPPDATA");
    const std::filesystem::path base = local && !local->empty() ? path_from_utf8(*local) : platform::temp_dir();
    const std::filesystem::path folder = base / L"Pixlane" / L"WebView2";
    (void)platform::create_directories(folder);
    return folder.native();
}

struct RuntimeEntry {
    CreateEnvironmentInternal create = nullptr;
};

// The installed runtime's entry point; loading it starts nothing yet.
Result<RuntimeEntry> load_runtime() {
    const auto found = find_webview2_runtime(
        [](RegistryRoot root, const std::string& key, const std::string& name) {
            return platform::read_registry_string(root == RegistryRoot::Machine, key, name);
        },
        [](const std::string& path) { return ::GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; });
    if (!found) return Error{found.error()};
    const std::string& path = found.value().library;
    // The runtime's own DLLs beside it are found from its folder.
    HMODULE library = ::LoadLibraryExW(to_wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return Error{path + ": " + platform::os_error_text(static_cast<int>(::GetLastError()))};
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(::GetProcAddress(library, kCreateEnvironmentExport)));
    if (!create) return Error{path + ": " + kCreateEnvironmentExport + " がない"};
    return RuntimeEntry{create};
}

// Starts the runtime for the window; the rest follows in its callbacks.
Status start_runtime(Shell& shell, CreateEnvironmentInternal create) {
    Shell* target = &shell;
    auto handler =
        Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                kIid_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>::make([target](HRESULT created, ICoreWebView2Environment* environment) {
            return on_environment_created(*target, created, environment);
        });
    const std::wstring folder = user_data_folder();
    const HRESULT started = create(true, 0, folder.c_str(), nullptr, handler.get());
    if (FAILED(started)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(started));
        return Error{std::string("WebView2 ランタイムを起動できない (") + code + ")"};
    }
    return Status::success();
}

// --- the window ------------------------------------------------------------------

void close_view(Shell& shell) {
    if (shell.controller) (void)shell.controller->lpVtbl->Close(shell.controller.get());
    shell.view.reset();
    shell.controller.reset();
    shell.environment.reset();
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* shell = reinterpret_cast<Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        shell = static_cast<Shell*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
        shell->window = window;
    }
    if (!shell) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_SIZE: resize_view(*shell); return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (shell->controller)
                (void)shell->controller->lpVtbl->NotifyParentWindowPositionChanged(shell->controller.get());
            break;
        case WM_SETFOCUS:
            if (shell->controller) (void)shell->controller->lpVtbl->MoveFocus(shell->controller.get(), 0);
            return 0;
        case WM_GETMINMAXINFO: {
            const SIZE min = outer_size(kMinWidth, kMinHeight, dpi_of(window),
                                        static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {min.cx, min.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam == kFlushTimer) {
                ::KillTimer(window, kFlushTimer);
                flush_outbox(*shell);
                return 0;
            }
            break;
        case kFlushMessage:
            if (::SetTimer(window, kFlushTimer, kEventBatchMs, nullptr) == 0) flush_outbox(*shell);
            return 0;
        case kDialogMessage: {
            std::unique_ptr<DialogRequest> request(reinterpret_cast<DialogRequest*>(lparam));
            const std::vector<std::string> chosen = show_open_dialog(window, request->options);
            answer(*shell, request->id, {true, dialog_result_json(chosen, request->options.multiple)});
            return 0;
        }
        case kRuntimeFailedMessage:
            if (shell->exit_status != 0) return 0;  // told once
            shell->exit_status = kWindowExitFailed;
            close_view(*shell);
            if (wparam == 1 && !shell->page_shown) {
                fail_line("ウィンドウ起動失敗: WebView2 ランタイムを起動できない");
                win32::show_runtime_missing_dialog(window);
            } else {
                fail_line("ウィンドウ表示失敗: WebView2 のプロセスが終了した");
                win32::show_runtime_failed_dialog(window);
            }
            ::DestroyWindow(window);
            return 0;
        case WM_CLOSE:
            close_view(*shell);
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            stop_watching_file_drops(window);
            ::PostQuitMessage(0);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The program's icon resource (id 1, built from the window's PNG), the one
// Explorer shows for the file; the system scales it for the taskbar.
constexpr WORD kIconResource = 1;

HICON load_icon(HINSTANCE instance, int side) {
    return static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
}

HWND create_window(Shell& shell) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_proc;
    type.hInstance = instance;
    type.hIcon = load_icon(instance, ::GetSystemMetrics(SM_CXICON));
    type.hIconSm = load_icon(instance, ::GetSystemMetrics(SM_CXSMICON));
    type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = ::CreateSolidBrush(kBackground);
    type.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&type)) return nullptr;

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Sized for the monitor it opens on, centred in its work area.
    const POINT origin{0, 0};
    HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        if (auto get_dpi = reinterpret_cast<GetDpiForMonitorFn>(
                reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor"))))
            if (FAILED(get_dpi(monitor, 0, &dpi_x, &dpi_y))) dpi_x = USER_DEFAULT_SCREEN_DPI;
    }
    SIZE size = outer_size(kDefaultWidth, kDefaultHeight, static_cast<int>(dpi_x), style);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (::GetMonitorInfoW(monitor, &info)) {
        // A small screen at a high scale: no larger than the work area, nor
        // below the minimum size (the system still keeps it to the screen).
        const RECT& work = info.rcWork;
        const SIZE min = outer_size(kMinWidth, kMinHeight, static_cast<int>(dpi_x), style);
        size.cx = std::max(min.cx, std::min(size.cx, work.right - work.left));
        size.cy = std::max(min.cy, std::min(size.cy, work.bottom - work.top));
        x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
        y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
    }
    const std::wstring title = to_wide(kWindowTitle);
    return ::CreateWindowExW(0, kWindowClass, title.c_str(), style, x, y, size.cx, size.cy, nullptr, nullptr, instance,
                             &shell);
}

int leave(Shell& shell) {
    const bool batches_ended = shell.bridge->shut_down(kCloseWait);
    const int status = shell.exit_status;
    // A batch still running is not waited for longer; leave without running
    // the exit handlers its threads might still depend on.
    if (!batches_ended || shell.open_calls.load() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int run_window_face() {
    if (!load_asset(kUiAssets, "index.html")) {
        fail_line("アプリケーションコンテキストの作成に失敗: ページが埋め込まれていない");
        return kWindowExitFailed;
    }
    // Every WebView2 object needs a single-threaded apartment, and drops
    // need OLE itself.
    if (FAILED(::OleInitialize(nullptr))) {
        fail_line("アプリケーションコンテキストの作成に失敗: OLE を初期化できない");
        return kWindowExitFailed;
    }
    (void)::SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
    const auto runtime = load_runtime();
    if (!runtime) {
        fail_line("ウィンドウ起動失敗: " + runtime.error());
        win32::show_runtime_missing_dialog(nullptr);
        return kWindowExitFailed;
    }
    // Lives until the process ends: batch threads may still hold it when the
    // window closes.
    auto* shell = new Shell;
    shell->bridge =
        std::make_unique<CommandBridge>(shell->state, [shell](const std::string& name, const std::string& payload) {
            queue_event(*shell, name, payload);
        });
    if (!create_window(*shell)) {
        const DWORD error = ::GetLastError();
        fail_line("ウィンドウ起動失敗: " + (error == 0 ? std::string("ディスプレイに接続できない")
                                                       : platform::os_error_text(static_cast<int>(error))));
        return kWindowExitFailed;
    }
    ::ShowWindow(shell->window, SW_SHOWNORMAL);
    ::UpdateWindow(shell->window);
    if (Status started = start_runtime(*shell, runtime.value().create); !started) {
        fail_line("ウィンドウ起動失敗: " + started.error());
        shell->exit_status = kWindowExitFailed;
        win32::show_runtime_missing_dialog(shell->window);
        ::DestroyWindow(shell->window);
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return leave(*shell);
}

}  // namespace pixlane
