// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the
// Windows window tests only (tests/window/win32/run.sh installs it where the
// real runtime's installer would, so the shell's own lookup and loading run).
// It renders nothing: it records what the shell calls, one line each, to the
// file named by PIXLANE_RUNTIME_DOUBLE_LOG, and raises the events the shell
// handles as PIXLANE_RUNTIME_DOUBLE_SCRIPT's lines say (see run_step). It
// shares the shell's declarations, so it cannot catch a wrong slot: the
// table test does that.
#include <windows.h>
#include <objidl.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "window/win32/com.h"
#include "window/win32/webview2.h"

using namespace pixlane::webview2;
using pixlane::win32::to_utf8;
using pixlane::win32::to_wide;

namespace {

// --- the record -------------------------------------------------------------

void record(const std::string& line) {
    // Read once, on the first call, and kept for the life of the process; with the variable unset
    // nothing is recorded and the double still runs.
    static const char* path = std::getenv("PIXLANE_RUNTIME_DOUBLE_LOG");
    if (!path) return;
    // Opened, appended to and closed for each line, so what has been recorded is in the file even
    // if the process ends abruptly, and a test can read it while the shell runs. Binary mode keeps
    // the line end a bare newline.
    if (FILE* file = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

// A null string is recorded as (null), so the log tells it apart from an empty one.
std::string text_of(LPCWSTR text) { return text ? to_utf8(text) : std::string("(null)"); }

// Gives a string to the shell the way COM returns them: allocated with CoTaskMemAlloc, owned by
// the caller, who frees it with CoTaskMemFree. Memory from new or malloc would not do here. The
// size counts the terminator: "abc" takes 4 wide characters, 8 bytes.
LPWSTR copy_out(const std::string& utf8) {
    const std::wstring text = to_wide(utf8);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// --- objects with a table of slots --------------------------------------------

// Every object here is one of these: the shell sees the table through its
// own declarations; slots are filled by those declarations' offsets.
template <std::size_t kSlots>
struct Object {
    // Must stay the first member, at offset 0: a COM caller takes the first pointer in an object
    // as its table. For the same reason the derived structs must not gain virtual functions, which
    // would put a compiler-made pointer in front, and their methods can cast self straight back to
    // the struct.
    void* const* table;
    LONG refs = 1;
};

// Turns a member's byte offset into its index in the table. In a 64-bit build the member after the
// three IUnknown entries is at byte 24, and 24 / 8 gives slot 3. It holds as long as each entry in
// the declaration is one pointer wide.
#define SLOT(Vtbl, member) (offsetof(Vtbl, member) / sizeof(void*))

// The default QueryInterface. The settings and controller tables replace it, since those objects
// are asked for later versions of themselves; the others answer that they have no further
// interface and null the result, as COM requires on failure.
HRESULT STDMETHODCALLTYPE no_interface(void*, REFIID, void** out) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
}
// Serves as both AddRef and Release. It answers 1 each time, so a caller that looks at the result
// of Release does not see the object as gone.
ULONG STDMETHODCALLTYPE keep_ref(void*) { return 1; }

// Objects live for the process: the double counts no references.
template <std::size_t kSlots>
struct Table {
    // A slot that is not set stays null, and a call through it crashes. When the shell starts
    // calling another method, its slot has to be set here too, and kSlots must be larger than the
    // highest slot set, because set() checks no bounds.
    void* slots[kSlots] = {};
    Table() {
        slots[0] = reinterpret_cast<void*>(&no_interface);
        slots[1] = reinterpret_cast<void*>(&keep_ref);
        slots[2] = reinterpret_cast<void*>(&keep_ref);
    }
    // Takes any function pointer and drops its type, so the compiler does not compare it with the
    // declaration. The function must have the slot's exact parameters and STDMETHODCALLTYPE.
    template <class Fn>
    void set(std::size_t slot, Fn fn) {
        slots[slot] = reinterpret_cast<void*>(fn);
    }
};

// --- the state of the one web view -------------------------------------------------

struct Handlers {
    // One handler per event, filled by view_add. Null means the shell has not registered:
    // raise_message and raise_request record that, while the other events go ahead without a call.
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
    ICoreWebView2NavigationStartingEventHandler* starting = nullptr;
    ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2WindowCloseRequestedEventHandler* close = nullptr;
    ICoreWebView2ProcessFailedEventHandler* failed = nullptr;
};

// Shared by everything below without a lock: the queue, the timer and the shell's calls are
// expected on the one thread that owns the child window.
struct State {
    HWND child = nullptr;
    Handlers handlers;
    ICoreWebView2* view = nullptr;
    std::deque<std::string> steps;
    // Counted from the start and never reset, so wait-posts 3 means three posts in the whole run,
    // not three more since the previous step.
    int posts = 0;
    std::string posted;  // every message, one after another
    // Set by the controller's Close. It stops the script even when steps are left.
    bool closed = false;
    bool loaded = false;
    int loads = 0;  // pages loaded, the first one and reloads
} state;

// A private message to the child window, posted by later() and handled in child_proc.
constexpr UINT kRunMessage = WM_APP + 40;

// Work queued for the message loop: answers come later, as the runtime's do.
std::deque<std::function<void()>>& later_queue() {
    static std::deque<std::function<void()>> queue;
    return queue;
}
// Needs state.child to exist, since the posted message is what gets the queue emptied;
// environment_controller therefore creates the window before its first call here. The function is
// queued before the message is posted, so the message finds it. Anything captured must outlive the
// current call: strings are copied and handlers get a reference.
void later(std::function<void()> fn) {
    later_queue().push_back(std::move(fn));
    ::PostMessageW(state.child, kRunMessage, 0, 0);
}

// --- event arguments --------------------------------------------------------------

struct MessageArgs : Object<6> {
    std::string source, json;
};
HRESULT STDMETHODCALLTYPE message_source(void* self, LPWSTR* out) {
    *out = copy_out(static_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_json(void* self, LPWSTR* out) {
    *out = copy_out(static_cast<MessageArgs*>(self)->json);
    return S_OK;
}

// Reached by the shell through args_request; RequestArgs points to it.
struct Request : Object<4> {
    std::string uri;
};
HRESULT STDMETHODCALLTYPE request_uri(void* self, LPWSTR* out) {
    *out = copy_out(static_cast<Request*>(self)->uri);
    return S_OK;
}

// Keeps what the log needs of an answer: status, headers and body size, not the body. It has no
// methods beyond IUnknown, because the double reads the fields directly.
struct Response : Object<3> {
    int status = 0;
    std::string headers;
    std::size_t bytes = 0;
};

struct RequestArgs : Object<6> {
    Request* request;
    // Stays null when the handler puts no response, which raise_request records as "none".
    Response* response = nullptr;
};
HRESULT STDMETHODCALLTYPE args_request(void* self, ICoreWebView2WebResourceRequest** out) {
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(static_cast<RequestArgs*>(self)->request);
    return S_OK;
}
// The cast back holds because responses are made by environment_response, which hands out Response
// objects. No reference is taken, as these objects are not freed.
HRESULT STDMETHODCALLTYPE args_put_response(void* self, ICoreWebView2WebResourceResponse* response) {
    static_cast<RequestArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
}

// Used for both navigation-starting and new-window arguments. Each has a URI to read and one BOOL
// to set, so uri_of and set_flag serve both, placed in the slots each interface declares.
struct UriArgs : Object<9> {
    std::string uri;
    BOOL flag = FALSE;  // cancelled or handled
};
HRESULT STDMETHODCALLTYPE uri_of(void* self, LPWSTR* out) {
    *out = copy_out(static_cast<UriArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE set_flag(void* self, BOOL flag) {
    static_cast<UriArgs*>(self)->flag = flag;
    return S_OK;
}

struct FailedArgs : Object<4> {
    int kind = 0;
};
HRESULT STDMETHODCALLTYPE failed_kind(void* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    *out = static_cast<FailedArgs*>(self)->kind;
    return S_OK;
}

struct CompletedArgs : Object<5> {
    // Not changed after construction, so a load that gets as far as its completed event reports
    // success, with error status 0.
    BOOL success = TRUE;
};
HRESULT STDMETHODCALLTYPE completed_success(void* self, BOOL* out) {
    *out = static_cast<CompletedArgs*>(self)->success;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE completed_status(void*, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
    *out = 0;
    return S_OK;
}

// Stores a pointer into the table, not a copy, so the table must outlive the object; the callers
// pass function-local statics for this reason. The object is created with new and left allocated,
// which lets a handler keep it after Invoke returns.
template <class Args, std::size_t N>
Args* make_args(const Table<N>& table) {
    auto* args = new Args();
    args->table = table.slots;
    return args;
}

// --- what the double does ---------------------------------------------------------

void raise_message(const std::string& source, const std::string& json) {
    static Table<6> table = [] {
        Table<6> t;
        t.set(SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_Source), &message_source);
        t.set(SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson), &message_json);
        return t;
    }();
    if (!state.handlers.message) return record("no message handler");
    auto* args = make_args<MessageArgs>(table);
    args->source = source;
    args->json = json;
    state.handlers.message->lpVtbl->Invoke(state.handlers.message, state.view,
                                           reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

// Plays one resource request from end to end: the handler gets the URI, asks the environment for a
// response and puts it on the arguments.
void raise_request(const std::string& uri) {
    static Table<4> request_table = [] {
        Table<4> t;
        t.set(SLOT(ICoreWebView2WebResourceRequestVtbl, get_Uri), &request_uri);
        return t;
    }();
    static Table<6> args_table = [] {
        Table<6> t;
        t.set(SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, get_Request), &args_request);
        t.set(SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, put_Response), &args_put_response);
        return t;
    }();
    if (!state.handlers.resource) return record("no resource handler");
    auto* request = make_args<Request>(request_table);
    request->uri = uri;
    auto* args = make_args<RequestArgs>(args_table);
    args->request = request;
    state.handlers.resource->lpVtbl->Invoke(state.handlers.resource, state.view,
                                            reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    // Looked at right after Invoke, so the response has to be put before the handler returns. With
    // status 200 and a 12-byte body the record is the URI, 200, the headers and 12.
    if (!args->response) return record("response " + uri + " none");
    record("response " + uri + " " + std::to_string(args->response->status) + " " + args->response->headers + " " +
           std::to_string(args->response->bytes));
}

// True when the navigation went ahead.
bool raise_navigation(const std::string& uri) {
    static Table<9> table = [] {
        Table<9> t;
        t.set(SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri), &uri_of);
        t.set(SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel), &set_flag);
        return t;
    }();
    // The flag starts FALSE, so without a handler, or with one that does not cancel, the
    // navigation counts as allowed.
    auto* args = make_args<UriArgs>(table);
    args->uri = uri;
    if (state.handlers.starting)
        state.handlers.starting->lpVtbl->Invoke(state.handlers.starting, state.view,
                                                reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    record("navigation " + uri + (args->flag ? " cancelled" : " allowed"));
    return !args->flag;
}

void raise_new_window(const std::string& uri) {
    static Table<9> table = [] {
        Table<9> t;
        t.set(SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri), &uri_of);
        t.set(SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled), &set_flag);
        return t;
    }();
    auto* args = make_args<UriArgs>(table);
    args->uri = uri;
    if (state.handlers.new_window)
        state.handlers.new_window->lpVtbl->Invoke(state.handlers.new_window, state.view,
                                                  reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    // Just a record: no window is opened in either case.
    record("new window " + uri + (args->flag ? " handled" : " opened"));
}

// Writes nothing to the log itself; a test sees the failure by what the shell does next, for
// example navigating again.
void raise_failure(int kind) {
    static Table<4> table = [] {
        Table<4> t;
        t.set(SLOT(ICoreWebView2ProcessFailedEventArgsVtbl, get_ProcessFailedKind), &failed_kind);
        return t;
    }();
    auto* args = make_args<FailedArgs>(table);
    args->kind = kind;
    if (state.handlers.failed)
        state.handlers.failed->lpVtbl->Invoke(state.handlers.failed, state.view,
                                              reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
}

void run_steps();

// Loads the start page: its navigation, its three files and one that is not there.
void load(const std::string& uri) {
    // A cancelled navigation ends here: no requests, no completed event, no change to the load
    // count, and the script is not started by it.
    if (!raise_navigation(uri)) return;
    // The same four names are asked for whatever the URI was. The last one shows how the shell
    // answers for a file it does not have.
    for (const char* name : {"index.html", "main.js", "styles.css", "missing.js"})
        raise_request(std::string("http://pixlane.localhost/") + name);
    static Table<5> table = [] {
        Table<5> t;
        t.set(SLOT(ICoreWebView2NavigationCompletedEventArgsVtbl, get_IsSuccess), &completed_success);
        t.set(SLOT(ICoreWebView2NavigationCompletedEventArgsVtbl, get_WebErrorStatus), &completed_status);
        return t;
    }();
    if (state.handlers.completed)
        state.handlers.completed->lpVtbl->Invoke(state.handlers.completed, state.view,
                                                 reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(
                                                     make_args<CompletedArgs>(table)));
    // Set after the completed handler has run, so a script the shell adds inside that handler is
    // still recorded as "before load".
    state.loaded = true;
    ++state.loads;
    record("loaded");
    // The first load starts the script; a reload carries on with the steps that are left. Until a
    // page has loaded, steps run just if the shell posts a message, because view_post queues them
    // too.
    run_steps();
}

// One script line:
//   message <json>              a message from the page's origin
//   message-from <origin> <json>
//   request <uri>               a resource request
//   navigate <uri>              a navigation the page starts
//   new-window <uri>
//   wait-posts <n>              until the shell has posted n messages in all
//   wait-post <text>            until a message holding the text was posted
//   wait-file <path>            until the file exists (the test's go-ahead)
//   wait-loads <n>              until the page has been loaded n times
//   close-requested             window.close() in the page
//   process-failed <kind>
// Returns false when the step waits; it is tried again later.
bool run_step(const std::string& line) {
    // Splits at the first space only, so the rest keeps its own spaces: "wait-posts 3" gives
    // "wait-posts" and "3", and a JSON text with spaces arrives whole. A line with no space is all
    // verb, with an empty rest.
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "message") {
        raise_message("http://pixlane.localhost/index.html", rest);
    } else if (verb == "message-from") {
        // The first space ends the origin and the JSON is all that follows: "message-from A {"x":
        // 1}" gives source A and {"x": 1}.
        const auto gap = rest.find(' ');
        raise_message(rest.substr(0, gap), rest.substr(gap + 1));
    } else if (verb == "request") {
        raise_request(rest);
    } else if (verb == "navigate") {
        // The result is not used: a navigation started by the page is recorded as allowed or
        // cancelled, but loads nothing.
        raise_navigation(rest);
    } else if (verb == "new-window") {
        raise_new_window(rest);
    } else if (verb == "wait-posts") {
        // With two posts so far, "wait-posts 3" returns false and stays at the front of the queue;
        // the third post lets it through. The argument must be a number, as std::stoi throws
        // otherwise.
        if (state.posts < std::stoi(rest)) return false;
    } else if (verb == "wait-post") {
        // Searches all the text posted since the start, so a message sent before this step was
        // reached satisfies it as well.
        if (state.posted.find(rest) == std::string::npos) return false;
    } else if (verb == "wait-loads") {
        // The first load counts: "wait-loads 2" waits for one reload.
        if (state.loads < std::stoi(rest)) return false;
    } else if (verb == "wait-file") {
        // Tests that the path exists, not what it holds, so a test should create the file when
        // everything else it prepared is ready.
        if (::GetFileAttributesW(to_wide(rest).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    } else if (verb == "close-requested") {
        // The event carries no arguments, hence the null.
        if (state.handlers.close) state.handlers.close->lpVtbl->Invoke(state.handlers.close, state.view, nullptr);
    } else if (verb == "process-failed") {
        raise_failure(std::stoi(rest));
    } else if (!verb.empty()) {
        // Recorded and then passed over, so a misspelt step shows in the log and does not stall
        // the script.
        record("unknown step " + line);
    }
    return true;
}

// Runs steps until one has to wait, the script ends or the controller is closed. Called after a
// load, after a post and from the timer.
void run_steps() {
    while (!state.steps.empty() && !state.closed) {
        // A waiting step is left at the front and tried again after 20 ms. The timer has a fixed
        // id, so arming it again replaces the pending one and waits do not pile up.
        if (!run_step(state.steps.front())) {
            ::SetTimer(state.child, 1, 20, nullptr);
            return;
        }
        // Removed after the step has run, not before: while the last step runs the queue is still
        // non-empty, which view_post relies on to queue another pass.
        state.steps.pop_front();
    }
}

LRESULT CALLBACK child_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunMessage) {
        // Empties the whole queue on one message, including work added by the functions it runs.
        // Messages left over from those additions find the queue empty and do nothing.
        while (!later_queue().empty()) {
            // Moved out and popped before the call, because the function may add to the queue or
            // lead back into this procedure; it must not be found and run twice.
            auto fn = std::move(later_queue().front());
            later_queue().pop_front();
            fn();
        }
        return 0;
    }
    // Windows timers repeat, so this one is stopped first; run_steps arms it again if a step still
    // waits.
    if (message == WM_TIMER) {
        ::KillTimer(window, wparam);
        run_steps();
        return 0;
    }
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        HBRUSH brush = ::CreateSolidBrush(RGB(0x30, 0x60, 0xc0));
        ::FillRect(dc, &paint.rcPaint, brush);
        ::DeleteObject(brush);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// --- settings ------------------------------------------------------------------------

std::map<std::string, int> settings;

// One function is made per setting, because a slot carries no data to say which setting it is. The
// name is therefore part of the function's type arguments.
template <const char* kName>
HRESULT STDMETHODCALLTYPE put_setting(void*, BOOL value) {
    settings[kName] = value ? 1 : 0;
    record(std::string("setting ") + kName + " " + (value ? "1" : "0"));
    return S_OK;
}

// Named arrays because a string literal cannot be a template argument. The text is also what
// appears in the log after "setting".
constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kHostObjects[] = "AreHostObjectsAllowed";
constexpr char kZoom[] = "IsZoomControlEnabled";
constexpr char kAccelerators[] = "AreBrowserAcceleratorKeysEnabled";

struct Settings : Object<25> {};
Settings* the_settings();

// Settings and Settings3 are the same object: the later interface extends the earlier one, so one
// table serves both. An unknown version is refused, which lets the shell's handling of an older
// runtime's answer apply.
HRESULT STDMETHODCALLTYPE settings_query(void* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, kIid_ICoreWebView2Settings) || IsEqualIID(iid, kIid_ICoreWebView2Settings3)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

Settings* the_settings() {
    static Table<25> table = [] {
        Table<25> t;
        t.set(0, &settings_query);
        t.set(SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled), &put_setting<kDevTools>);
        t.set(SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled), &put_setting<kContextMenus>);
        t.set(SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed), &put_setting<kHostObjects>);
        t.set(SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled), &put_setting<kZoom>);
        // The offset comes from the Settings3 table, so it falls after the slots of the base
        // interface, within the 25 reserved.
        t.set(SLOT(ICoreWebView2Settings3Vtbl, put_AreBrowserAcceleratorKeysEnabled), &put_setting<kAccelerators>);
        return t;
    }();
    // Created once, so repeated get_Settings calls return the same object.
    static Settings* object = make_args<Settings>(table);
    return object;
}

// --- the web view ---------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE view_settings(void*, ICoreWebView2Settings** out) {
    *out = reinterpret_cast<ICoreWebView2Settings*>(the_settings());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate(void*, LPCWSTR uri) {
    // Copied now, since the caller's string need not outlive this call and the load happens later.
    const std::string target = text_of(uri);
    record("navigate " + target);
    // Navigate returns before any event is raised. The shell is thus not called back from inside
    // its own call, and handlers it adds right afterwards are in place in time.
    later([target] { load(target); });
    return S_OK;
}
// One template for the events: H is the handler's interface and member the field of Handlers that
// receives it. A second handler for the same event replaces the first.
template <class H, H* Handlers::*member>
HRESULT STDMETHODCALLTYPE view_add(void*, H* handler, EventRegistrationToken* token) {
    // The shell may release its own reference after registering, so the double takes one.
    handler->lpVtbl->AddRef(handler);
    state.handlers.*member = handler;
    // The same token for each registration; no removal slot is set that would need to tell them
    // apart.
    if (token) token->value = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(void*, LPCWSTR script,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    const std::string text = text_of(script);
    // Records the length in UTF-8 bytes, whether the text mentions chrome.webview, and whether it
    // came before the first load finished. The script itself is not run.
    record("script " + std::to_string(text.size()) +
           (text.find("chrome.webview") != std::string::npos ? " chrome.webview" : " other") +
           (state.loaded ? " after load" : " before load"));
    // The reference keeps the handler alive until the queued answer, which releases it.
    handler->lpVtbl->AddRef(handler);
    later([handler] {
        handler->lpVtbl->Invoke(handler, S_OK, L"script-1");
        handler->lpVtbl->Release(handler);
    });
    return S_OK;
}
// Updates the count and the text first, so the steps that wait on posts see this message when they
// are tried.
HRESULT STDMETHODCALLTYPE view_post(void*, LPCWSTR json) {
    ++state.posts;
    state.posted += text_of(json);
    record("post " + text_of(json));
    // Tries a waiting step at once instead of at the next timer tick. It is queued, not called,
    // because the shell often posts from inside a handler that a step has raised, and that step
    // must finish first.
    if (!state.steps.empty()) later(run_steps);
    return S_OK;
}
// Recorded but not applied: raise_request calls the handler whether or not a filter matches.
HRESULT STDMETHODCALLTYPE view_filter(void*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    record("filter " + text_of(uri) + " " + std::to_string(context));
    return S_OK;
}

// The one web view. It is also the sender passed to each handler, through state.view where that is
// set.
ICoreWebView2* the_view() {
    static Table<61> table = [] {
        Table<61> t;
        using V = ICoreWebView2Vtbl;
        t.set(SLOT(V, get_Settings), &view_settings);
        t.set(SLOT(V, Navigate), &view_navigate);
        t.set(SLOT(V, add_NavigationStarting),
              &view_add<ICoreWebView2NavigationStartingEventHandler, &Handlers::starting>);
        t.set(SLOT(V, add_NavigationCompleted),
              &view_add<ICoreWebView2NavigationCompletedEventHandler, &Handlers::completed>);
        t.set(SLOT(V, add_ProcessFailed), &view_add<ICoreWebView2ProcessFailedEventHandler, &Handlers::failed>);
        t.set(SLOT(V, AddScriptToExecuteOnDocumentCreated), &view_add_script);
        t.set(SLOT(V, PostWebMessageAsJson), &view_post);
        t.set(SLOT(V, add_WebMessageReceived),
              &view_add<ICoreWebView2WebMessageReceivedEventHandler, &Handlers::message>);
        t.set(SLOT(V, add_NewWindowRequested),
              &view_add<ICoreWebView2NewWindowRequestedEventHandler, &Handlers::new_window>);
        t.set(SLOT(V, add_WebResourceRequested),
              &view_add<ICoreWebView2WebResourceRequestedEventHandler, &Handlers::resource>);
        t.set(SLOT(V, AddWebResourceRequestedFilter), &view_filter);
        t.set(SLOT(V, add_WindowCloseRequested),
              &view_add<ICoreWebView2WindowCloseRequestedEventHandler, &Handlers::close>);
        return t;
    }();
    static auto* object = make_args<Object<61>>(table);
    return reinterpret_cast<ICoreWebView2*>(object);
}

// --- the controller --------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE controller_query(void* self, REFIID iid, void** out) {
    // One table for the controller and its later versions, as the runtime has.
    if (IsEqualIID(iid, kIid_ICoreWebView2Controller) || IsEqualIID(iid, kIid_ICoreWebView2Controller3) ||
        IsEqualIID(iid, kIid_ICoreWebView2Controller4)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
HRESULT STDMETHODCALLTYPE controller_visible(void*, BOOL visible) {
    record(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
}
// The rectangle holds edges while MoveWindow wants a size: left 10 and right 110 give a width of
// 100.
HRESULT STDMETHODCALLTYPE controller_bounds(void*, RECT bounds) {
    if (state.child)
        ::MoveWindow(state.child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                     TRUE);
    return S_OK;
}
// Accepted without a record, so the log does not depend on how often focus or window position
// changes.
HRESULT STDMETHODCALLTYPE controller_focus(void*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; }
HRESULT STDMETHODCALLTYPE controller_moved(void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE controller_close(void*) {
    // Recorded once even if Close is called again. The child window is not destroyed here; it goes
    // with its parent.
    if (!state.closed) record("close");
    state.closed = true;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_view(void*, ICoreWebView2** out) {
    *out = the_view();
    return S_OK;
}
// This and the next two only record the value, so a test can check that the shell set it; the
// double's behaviour stays the same.
HRESULT STDMETHODCALLTYPE controller_scale(void*, BOOL detect) {
    record(std::string("detect monitor scale ") + (detect ? "1" : "0"));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds_mode(void*, COREWEBVIEW2_BOUNDS_MODE mode) {
    record("bounds mode " + std::to_string(mode));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_external_drop(void*, BOOL allow) {
    record(std::string("external drop ") + (allow ? "1" : "0"));
    return S_OK;
}

// Slots come from three versions of the controller's declaration but land in one table, because
// each version extends the one before. controller_query can then return the same pointer for all
// three.
ICoreWebView2Controller* the_controller() {
    static Table<38> table = [] {
        Table<38> t;
        using C = ICoreWebView2ControllerVtbl;
        t.set(0, &controller_query);
        t.set(SLOT(C, put_IsVisible), &controller_visible);
        t.set(SLOT(C, put_Bounds), &controller_bounds);
        t.set(SLOT(C, MoveFocus), &controller_focus);
        t.set(SLOT(C, NotifyParentWindowPositionChanged), &controller_moved);
        t.set(SLOT(C, Close), &controller_close);
        t.set(SLOT(C, get_CoreWebView2), &controller_view);
        t.set(SLOT(ICoreWebView2Controller3Vtbl, put_ShouldDetectMonitorScaleChanges), &controller_scale);
        t.set(SLOT(ICoreWebView2Controller3Vtbl, put_BoundsMode), &controller_bounds_mode);
        t.set(SLOT(ICoreWebView2Controller4Vtbl, put_AllowExternalDrop), &controller_external_drop);
        return t;
    }();
    static auto* object = make_args<Object<38>>(table);
    return reinterpret_cast<ICoreWebView2Controller*>(object);
}

// --- the environment ---------------------------------------------------------------------

bool failing(const char* what) {
    // Read on each call, and compared whole, so one stage fails per run: "start" makes the
    // exported function return an error, while "environment" and "controller" reach the handler as
    // E_FAIL with a null object.
    const char* fail = std::getenv("PIXLANE_RUNTIME_DOUBLE_FAIL");
    return fail && std::strcmp(fail, what) == 0;
}

HRESULT STDMETHODCALLTYPE environment_controller(void*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    record("controller for a window titled " + [parent] {
        // Holds up to 255 characters and the terminator; zeroed, so a window without a title is
        // recorded with an empty one.
        wchar_t title[256] = {};
        ::GetWindowTextW(parent, title, 256);
        return to_utf8(title);
    }());
    // Registering the name again on a later call fails, and the class from the first call is then
    // used. The window procedure is in this DLL, which must stay loaded while the window exists.
    WNDCLASSW type{};
    type.lpfnWndProc = child_proc;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"PixlaneRuntimeDouble";
    ::RegisterClassW(&type);
    // Starts at 10 by 10 and takes its real size when the shell sets the bounds. It must exist
    // before the later() call below, which posts to it.
    state.child = ::CreateWindowExW(0, L"PixlaneRuntimeDouble", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                                    nullptr, type.hInstance, nullptr);
    // The whole script is read here, before any page loads; changing the file afterwards has no
    // effect. Without a script the pages still load and are recorded.
    if (const char* path = std::getenv("PIXLANE_RUNTIME_DOUBLE_SCRIPT")) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            // A carriage return left at the end would become part of the step's argument, such as
            // the path of wait-file. Blank lines are dropped.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) state.steps.push_back(line);
        }
    }
    handler->lpVtbl->AddRef(handler);
    later([handler] {
        const bool fail = failing("controller");
        // A failure is reported with a null controller, so the shell must look at the result
        // before using the pointer.
        handler->lpVtbl->Invoke(handler, fail ? E_FAIL : S_OK, fail ? nullptr : the_controller());
        handler->lpVtbl->Release(handler);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE environment_response(void*, IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
    // No slots beyond the three IUnknown defaults: the shell just passes the response on to
    // put_Response.
    static Table<3> table;
    auto* response = make_args<Response>(table);
    response->status = status;
    response->headers = text_of(headers);
    if (content) {
        STATSTG stat{};
        // The size is asked of the stream, whose content is not read. Without a stream, or if Stat
        // fails, it stays 0.
        if (SUCCEEDED(content->Stat(&stat, STATFLAG_NONAME))) response->bytes = stat.cbSize.QuadPart;
    }
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
    return S_OK;
}

ICoreWebView2Environment* the_environment() {
    static Table<6> table = [] {
        Table<6> t;
        t.set(SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller), &environment_controller);
        t.set(SLOT(ICoreWebView2EnvironmentVtbl, CreateWebResourceResponse), &environment_response);
        return t;
    }();
    static auto* object = make_args<Object<6>>(table);
    return reinterpret_cast<ICoreWebView2Environment*>(object);
}

}  // namespace

// Exported with C linkage so that the name is not mangled and can be found with GetProcAddress.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool first, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record("create environment " + std::string(first ? "true" : "false") + " " + std::to_string(runtime_type) + " " +
           text_of(user_data_folder) + (options ? " options" : " no options"));
    // Fails in the return value itself: the handler gets no reference and is not called, unlike
    // the "environment" failure below.
    if (failing("start")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Answered from the caller's loop, as the runtime does: a thread timer
    // (no window exists yet).
    handler->lpVtbl->AddRef(handler);
    // Static because a timer procedure has no parameter for user data and the lambda, converted to
    // a plain function pointer, cannot capture.
    static ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;
    pending = handler;
    ::SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        // Cleared before the handler is called, so a further tick finds null and returns. The
        // timer is already stopped by then, as the handler may run a message loop of its own.
        auto* h = std::exchange(pending, nullptr);
        if (!h) return;
        const bool fail = failing("environment");
        h->lpVtbl->Invoke(h, fail ? E_FAIL : S_OK, fail ? nullptr : the_environment());
        h->lpVtbl->Release(h);
    });
    return S_OK;
}
