// The WebView2 COM interfaces the Windows shell uses, declared here rather
// than taken from the SDK (whose header needs MSVC's WRL and a loader DLL).
// Each is the C form: an object whose first member points to a table of
// function pointers, the table laid out slot by slot up to the last slot the
// shell calls; slots it never calls are plain pointers kept for the layout.
//
// The slot numbers and IIDs below are those of the released SDK 1.0.3351.48
// (checked 2026-12-30): each PIXLANE_WV2_SLOT asserts at compile time that the
// member sits at that slot, and a test reads these lines and compares them with
// the SDK's interface table (tests/window/webview2_table_test.cpp).
#pragma once

#include <windows.h>
#include <objidl.h>
#include <eventtoken.h>

#include <cstddef>

namespace pixlane::webview2 {

// Slot `slot` of the table (0-2 are IUnknown's).
#define PIXLANE_WV2_SLOT(Interface, member, slot) \
    static_assert(offsetof(Interface##Vtbl, member) / sizeof(void*) == (slot), #Interface "::" #member)

// The interface's table starts with `count` slots of its base chain
// (IUnknown's three included), not used through this interface.
#define PIXLANE_WV2_BASE(Interface, Base, count)                                         \
    static_assert(offsetof(Interface##Vtbl, inherited) / sizeof(void*) == 3 &&           \
                      3 + sizeof(Interface##Vtbl::inherited) / sizeof(void*) == (count), \
                  #Interface " : " #Base)

// Being inline, the constant is one object however many sources include the header. The last eight
// arguments stay separate because GUID holds them as a byte array: for ICoreWebView2Environment
// the result, kIid_ICoreWebView2Environment, is the GUID written
// b96d755e-0319-4e92-a296-23436f46a1fc.
#define PIXLANE_WV2_IID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    inline constexpr GUID kIid_##Interface = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

// Has to come first in each table, since every slot number counts these three entries as 0, 1 and
// 2. The object is an explicit parameter, so a call names it twice: p->lpVtbl->Release(p). The
// macro ends in its own semicolon, so its uses carry none.
#define PIXLANE_WV2_IUNKNOWN(Interface)                                                   \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Interface * self, REFIID iid, void** out); \
    ULONG(STDMETHODCALLTYPE* AddRef)(Interface * self);                                   \
    ULONG(STDMETHODCALLTYPE* Release)(Interface * self);

// Declares the table without defining it, so that signatures can name an interface before its
// table is laid out. The struct must not gain virtual functions or an earlier member: COM expects
// the table pointer at offset 0. Here the use supplies the final semicolon.
#define PIXLANE_WV2_OBJECT(Interface)  \
    struct Interface##Vtbl;            \
    struct Interface {                 \
        const Interface##Vtbl* lpVtbl; \
    }

// Enumerations are 32-bit in the IDL.
using COREWEBVIEW2_MOVE_FOCUS_REASON = int;     // PROGRAMMATIC = 0
using COREWEBVIEW2_BOUNDS_MODE = int;           // USE_RAW_PIXELS = 0
using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;  // ALL = 0
using COREWEBVIEW2_PROCESS_FAILED_KIND = int;
using COREWEBVIEW2_WEB_ERROR_STATUS = int;
// Values to compare with what get_ProcessFailedKind writes. The kind is a plain int and the
// runtime reports further kinds beyond these two, so code that branches on it needs a path for
// other values.
constexpr COREWEBVIEW2_PROCESS_FAILED_KIND kProcessFailedBrowserExited = 0;
constexpr COREWEBVIEW2_PROCESS_FAILED_KIND kProcessFailedRenderExited = 1;

// All the objects are named before any table because the tables refer to each other in a ring: the
// environment's table takes a controller handler, whose Invoke in turn takes a controller.
PIXLANE_WV2_OBJECT(ICoreWebView2Environment);
PIXLANE_WV2_OBJECT(ICoreWebView2Controller);
// To the compiler this is unrelated to ICoreWebView2Controller, as no C++ inheritance is declared.
// Get it by calling QueryInterface on the controller with kIid_ICoreWebView2Controller3; that can
// fail on a runtime without the interface, and a pointer obtained this way needs its own Release.
PIXLANE_WV2_OBJECT(ICoreWebView2Controller3);
PIXLANE_WV2_OBJECT(ICoreWebView2Controller4);
PIXLANE_WV2_OBJECT(ICoreWebView2);
PIXLANE_WV2_OBJECT(ICoreWebView2Settings);
PIXLANE_WV2_OBJECT(ICoreWebView2Settings3);
PIXLANE_WV2_OBJECT(ICoreWebView2WebMessageReceivedEventArgs);
PIXLANE_WV2_OBJECT(ICoreWebView2WebResourceRequestedEventArgs);
PIXLANE_WV2_OBJECT(ICoreWebView2WebResourceRequest);
PIXLANE_WV2_OBJECT(ICoreWebView2WebResourceResponse);
PIXLANE_WV2_OBJECT(ICoreWebView2NavigationStartingEventArgs);
PIXLANE_WV2_OBJECT(ICoreWebView2NewWindowRequestedEventArgs);
PIXLANE_WV2_OBJECT(ICoreWebView2ProcessFailedEventArgs);
PIXLANE_WV2_OBJECT(ICoreWebView2NavigationCompletedEventArgs);

// Interfaces the shell implements: IUnknown and Invoke (slot 3).
#define PIXLANE_WV2_HANDLER(Interface, Result, Argument)                        \
    PIXLANE_WV2_OBJECT(Interface);                                              \
    struct Interface##Vtbl {                                                    \
        PIXLANE_WV2_IUNKNOWN(Interface)                                         \
        HRESULT(STDMETHODCALLTYPE* Invoke)(Interface * self, Result, Argument); \
    }

// Completion handlers get (error code, result); event handlers (sender, arguments).
PIXLANE_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*);
// The result is an in-parameter, so under COM's rules it is only borrowed for the length of
// Invoke. A handler that keeps the controller must AddRef it, and should look at the HRESULT
// before touching the pointer.
PIXLANE_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*);
// The string is the identifier given to the added script. It belongs to the caller, so a handler
// that wants it later copies it and does not free it.
PIXLANE_WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR);
PIXLANE_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*);
PIXLANE_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*);
PIXLANE_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*);
PIXLANE_WV2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*);
PIXLANE_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*);
// This event has no argument interface of its own, hence the bare IUnknown, which carries nothing
// to read.
PIXLANE_WV2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*);
PIXLANE_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);

// The handler tables come from one macro, so Invoke follows the three IUnknown entries in each.
// With 8-byte pointers its offset is 24, and 24 / 8 = 3; with 4-byte pointers it is 12 / 4 = 3, so
// the check holds for both builds.
PIXLANE_WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3);
PIXLANE_WV2_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3);

// Alpha comes first, so an opaque dark grey is {255, 32, 32, 32}. The order differs from a Win32
// COLORREF, which keeps red in its lowest byte, so one cannot be copied over the other.
struct COREWEBVIEW2_COLOR {
    BYTE A, R, G, B;
};

// ICoreWebView2Environment : IUnknown
struct ICoreWebView2EnvironmentVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Environment)
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
    (ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    // Unlike controller creation this answers at once, through the out parameter. The response
    // comes with a reference that the caller releases after handing it to put_Response. The
    // headers go in as a single string, one header to a line.
    HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
    (ICoreWebView2Environment* self, IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
     ICoreWebView2WebResourceResponse** response);
};
// The assertion proves only where the member sits. A wrong parameter type or order still compiles
// and shows up as a broken call at run time, so a changed signature has to be compared with the
// IDL by hand.
PIXLANE_WV2_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3);
PIXLANE_WV2_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4);
PIXLANE_WV2_IID(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc);

// ICoreWebView2Controller : IUnknown
struct ICoreWebView2ControllerVtbl {
    // The void* members below hold the place of functions. Function and data pointers have the
    // same size on Windows, so each takes exactly one slot; removing or adding one shifts every
    // later call to a different function. To start using one, replace it in place with its typed
    // pointer and add a slot assertion.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Controller)
    void* get_IsVisible;
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL visible);
    void* get_Bounds;
    // The rectangle is passed by value and holds edges, not a size: left 10 and right 810 make a
    // width of 800. Whether the units are physical pixels depends on the bounds mode, set through
    // ICoreWebView2Controller3.
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
    void* get_ZoomFactor;
    void* put_ZoomFactor;
    void* add_ZoomFactorChanged;
    void* remove_ZoomFactorChanged;
    void* SetBoundsAndZoomFactor;
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
    void* add_MoveFocusRequested;
    void* remove_MoveFocusRequested;
    void* add_GotFocus;
    void* remove_GotFocus;
    void* add_LostFocus;
    void* remove_LostFocus;
    void* add_AcceleratorKeyPressed;
    void* remove_AcceleratorKeyPressed;
    void* get_ParentWindow;
    void* put_ParentWindow;
    // To be called when the top-level window moves: the web view's own bounds do not change then,
    // yet things it places on the screen, such as drop-down lists, depend on the new position.
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller* self);
    // Shuts the web view down, which Release alone does not promise, since others may still hold
    // references. The controller reference still has to be released afterwards.
    HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
    // Hands out a new reference, so the caller owes a Release on the web view separately from the
    // one on the controller.
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller* self, ICoreWebView2** web_view);
};
// Slot 4 because the three IUnknown entries take 0 to 2 and get_IsVisible takes 3. Getter and
// setter pairs advance by two, which puts put_Bounds at 6.
PIXLANE_WV2_SLOT(ICoreWebView2Controller, put_IsVisible, 4);
PIXLANE_WV2_SLOT(ICoreWebView2Controller, put_Bounds, 6);
PIXLANE_WV2_SLOT(ICoreWebView2Controller, MoveFocus, 12);
PIXLANE_WV2_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23);
PIXLANE_WV2_SLOT(ICoreWebView2Controller, Close, 24);
PIXLANE_WV2_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25);
PIXLANE_WV2_IID(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f);

// ICoreWebView2Controller3 : ICoreWebView2Controller2
struct ICoreWebView2Controller3Vtbl {
    // The 25 inherited entries are the 23 that ICoreWebView2Controller adds after IUnknown (slots
    // 3 to 25) and the 2 that ICoreWebView2Controller2 adds (26 and 27). The first member of this
    // interface therefore lands on slot 28.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Controller3)
    void* inherited[25];  // ICoreWebView2Controller, ICoreWebView2Controller2
    void* get_RasterizationScale;
    void* put_RasterizationScale;
    void* get_ShouldDetectMonitorScaleChanges;
    // When on, the web view follows the scale of the monitor it is on; when off, the host has to
    // set the rasterization scale itself.
    HRESULT(STDMETHODCALLTYPE* put_ShouldDetectMonitorScaleChanges)(ICoreWebView2Controller3* self, BOOL detect);
    void* add_RasterizationScaleChanged;
    void* remove_RasterizationScaleChanged;
    void* get_BoundsMode;
    // With USE_RAW_PIXELS the rectangle given to put_Bounds is taken as physical pixels, so a
    // client rectangle from a DPI-aware window can be passed on without scaling.
    HRESULT(STDMETHODCALLTYPE* put_BoundsMode)(ICoreWebView2Controller3* self, COREWEBVIEW2_BOUNDS_MODE mode);
};
// Checks both ends of the inherited block: it starts at slot 3, and 3 + 25 entries make 28. A
// wrong array length is caught here by name, before the slot assertions below report it as a
// shifted member.
PIXLANE_WV2_BASE(ICoreWebView2Controller3, ICoreWebView2Controller2, 28);
PIXLANE_WV2_SLOT(ICoreWebView2Controller3, put_ShouldDetectMonitorScaleChanges, 31);
PIXLANE_WV2_SLOT(ICoreWebView2Controller3, put_BoundsMode, 35);
PIXLANE_WV2_IID(ICoreWebView2Controller3, 0xf9614724, 0x5d2b, 0x41dc, 0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b);

// ICoreWebView2Controller4 : ICoreWebView2Controller3
struct ICoreWebView2Controller4Vtbl {
    // ICoreWebView2Controller3 ends at slot 35, so its chain has 36 entries; less the three of
    // IUnknown, that leaves 33 to skip.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Controller4)
    void* inherited[33];  // ICoreWebView2Controller to ICoreWebView2Controller3
    void* get_AllowExternalDrop;
    // With FALSE the web view does not accept things dragged in from outside it. This is a
    // separate switch from the window's own drop targets.
    HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4* self, BOOL allow);
};
PIXLANE_WV2_BASE(ICoreWebView2Controller4, ICoreWebView2Controller3, 36);
PIXLANE_WV2_SLOT(ICoreWebView2Controller4, put_AllowExternalDrop, 37);
PIXLANE_WV2_IID(ICoreWebView2Controller4, 0x97d418d5, 0xa426, 0x4e49, 0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e);

// ICoreWebView2Settings3 : ICoreWebView2Settings2
struct ICoreWebView2Settings3Vtbl {
    // The 20 entries are 18 from ICoreWebView2Settings and 2 from ICoreWebView2Settings2. Do not
    // derive the number from ICoreWebView2SettingsVtbl: that table is cut off after slot 18, two
    // entries before the real interface ends, so its size would give a block that is too short.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Settings3)
    void* inherited[20];  // ICoreWebView2Settings, ICoreWebView2Settings2
    void* get_AreBrowserAcceleratorKeysEnabled;
    // Covers the browser's own shortcuts, such as those for find, print and reload. Keys for
    // editing and moving within text keep working when it is off.
    HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(ICoreWebView2Settings3* self, BOOL enabled);
};
PIXLANE_WV2_BASE(ICoreWebView2Settings3, ICoreWebView2Settings2, 23);
PIXLANE_WV2_SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24);
PIXLANE_WV2_IID(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba);

// ICoreWebView2 : IUnknown
struct ICoreWebView2Vtbl {
    // The longest table, and the one where a miscounted placeholder is hardest to see. Most events
    // take two neighbouring slots, add then remove, so a lost half of a pair moves everything
    // after it by one.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2)
    HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
    void* get_Source;
    // Returns once the navigation has been started, not when the page is loaded; the outcome
    // arrives at the NavigationCompleted handler. Handlers, filters and startup scripts that the
    // first page depends on must be in place before this call.
    HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
    void* NavigateToString;
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
    (ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token);
    // The removers are placeholders, so the tokens filled in by the add functions cannot be used
    // through this table. A registered handler stays referenced by the web view, and whatever it
    // points at must outlive it or be detached first.
    void* remove_NavigationStarting;
    void* add_ContentLoading;
    void* remove_ContentLoading;
    void* add_SourceChanged;
    void* remove_SourceChanged;
    void* add_HistoryChanged;
    void* remove_HistoryChanged;
    HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)
    (ICoreWebView2* self, ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token);
    void* remove_NavigationCompleted;
    void* add_FrameNavigationStarting;
    void* remove_FrameNavigationStarting;
    void* add_FrameNavigationCompleted;
    void* remove_FrameNavigationCompleted;
    void* add_ScriptDialogOpening;
    void* remove_ScriptDialogOpening;
    void* add_PermissionRequested;
    void* remove_PermissionRequested;
    HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)
    (ICoreWebView2* self, ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token);
    void* remove_ProcessFailed;
    // Works asynchronously and affects only documents created later, running before their own
    // scripts. A page already loaded does not get the script, so for the first page wait for the
    // handler before calling Navigate.
    HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
    (ICoreWebView2* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
    void* RemoveScriptToExecuteOnDocumentCreated;
    void* ExecuteScript;
    void* CapturePreview;
    void* Reload;
    // The text must be valid JSON, or the call fails. The page receives the parsed value, not the
    // text: {"a":1} arrives as an object, and a plain string has to be sent with its quotes and
    // escapes.
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(ICoreWebView2* self, LPCWSTR json);
    void* PostWebMessageAsString;
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
    (ICoreWebView2* self, ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token);
    void* remove_WebMessageReceived;
    void* CallDevToolsProtocolMethod;
    void* get_BrowserProcessId;
    void* get_CanGoBack;
    void* get_CanGoForward;
    void* GoBack;
    void* GoForward;
    void* GetDevToolsProtocolEventReceiver;
    void* Stop;
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
    (ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token);
    void* remove_NewWindowRequested;
    void* add_DocumentTitleChanged;
    void* remove_DocumentTitleChanged;
    void* get_DocumentTitle;
    void* AddHostObjectToScript;
    void* RemoveHostObjectFromScript;
    void* OpenDevToolsWindow;
    void* add_ContainsFullScreenElementChanged;
    void* remove_ContainsFullScreenElementChanged;
    void* get_ContainsFullScreenElement;
    // Registering the handler is not enough: the event is raised only for requests that match a
    // filter given to AddWebResourceRequestedFilter.
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
    (ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token);
    void* remove_WebResourceRequested;
    // The address may contain the wildcards * and ?, and context 0 (ALL) matches every kind of
    // resource. A pattern that matches nothing is not an error; the requests simply go past the
    // handler.
    HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
    (ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    void* RemoveWebResourceRequestedFilter;
    // Raised when script in the page asks to close its window. The web view does not close the
    // host window by itself, so the handler has to act.
    HRESULT(STDMETHODCALLTYPE* add_WindowCloseRequested)
    (ICoreWebView2* self, ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token);
};
// Counting from here: get_Settings 3, get_Source 4, Navigate 5, NavigateToString 6,
// add_NavigationStarting 7. Four add and remove pairs, beginning with NavigationStarting itself,
// fill 7 to 14, which puts add_NavigationCompleted at 15.
PIXLANE_WV2_SLOT(ICoreWebView2, get_Settings, 3);
PIXLANE_WV2_SLOT(ICoreWebView2, Navigate, 5);
PIXLANE_WV2_SLOT(ICoreWebView2, add_NavigationStarting, 7);
PIXLANE_WV2_SLOT(ICoreWebView2, add_NavigationCompleted, 15);
PIXLANE_WV2_SLOT(ICoreWebView2, add_ProcessFailed, 25);
PIXLANE_WV2_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27);
PIXLANE_WV2_SLOT(ICoreWebView2, PostWebMessageAsJson, 32);
PIXLANE_WV2_SLOT(ICoreWebView2, add_WebMessageReceived, 34);
PIXLANE_WV2_SLOT(ICoreWebView2, add_NewWindowRequested, 44);
PIXLANE_WV2_SLOT(ICoreWebView2, add_WebResourceRequested, 55);
PIXLANE_WV2_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57);
PIXLANE_WV2_SLOT(ICoreWebView2, add_WindowCloseRequested, 59);
PIXLANE_WV2_IID(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e);

// ICoreWebView2Settings : IUnknown
struct ICoreWebView2SettingsVtbl {
    // The typed setters are the even slots from 12 to 18, each with its getter just before it. Set
    // them before the first Navigate so that the first page already loads under them.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2Settings)
    void* get_IsScriptEnabled;
    void* put_IsScriptEnabled;
    void* get_IsWebMessageEnabled;
    void* put_IsWebMessageEnabled;
    void* get_AreDefaultScriptDialogsEnabled;
    void* put_AreDefaultScriptDialogsEnabled;
    void* get_IsStatusBarEnabled;
    void* put_IsStatusBarEnabled;
    void* get_AreDevToolsEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL enabled);
    void* get_AreDefaultContextMenusEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings* self, BOOL enabled);
    void* get_AreHostObjectsAllowed;
    // Governs objects exposed to scripts by AddHostObjectToScript, which is a mere placeholder in
    // the web view's table here. Web messages do not depend on this setting.
    HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings* self, BOOL allowed);
    void* get_IsZoomControlEnabled;
    // Concerns zooming by the user, with the keyboard or Ctrl and the mouse wheel. The
    // controller's zoom factor is a separate matter.
    HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL enabled);
};
PIXLANE_WV2_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12);
PIXLANE_WV2_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14);
PIXLANE_WV2_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16);
PIXLANE_WV2_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18);
PIXLANE_WV2_IID(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00);

// ICoreWebView2WebMessageReceivedEventArgs : IUnknown
struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    // The strings from these getters are allocated for the caller, who frees each with
    // CoTaskMemFree; the same holds for the get_Uri functions further down. On failure the pointer
    // should not be read.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2WebMessageReceivedEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source);
    HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json);
    // Succeeds only if the page posted a string; an object or a number makes it fail. For the
    // posted string hi this yields hi, while get_WebMessageAsJson yields "hi" with the quotes.
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text);
};
PIXLANE_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3);
PIXLANE_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4);
PIXLANE_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5);
PIXLANE_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42,
                0xef, 0xf8, 0x49);

// ICoreWebView2WebResourceRequestedEventArgs : IUnknown
struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2WebResourceRequestedEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_Request)
    (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** request);
    void* get_Response;
    // Supplies the answer in place of the network; a request left without a response goes on as
    // usual. No deferral function is declared in this table, so the response has to be set before
    // Invoke returns.
    HRESULT(STDMETHODCALLTYPE* put_Response)
    (ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response);
};
PIXLANE_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3);
PIXLANE_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5);
PIXLANE_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79,
                0x56, 0xf5, 0x7a);

// ICoreWebView2WebResourceRequest : IUnknown
struct ICoreWebView2WebResourceRequestVtbl {
    // The request is an object separate from the event arguments, so the pointer from get_Request
    // needs its own Release once the address has been read.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2WebResourceRequest)
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest* self, LPWSTR* uri);
};
PIXLANE_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3);
PIXLANE_WV2_IID(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6,
                0xa5);

// ICoreWebView2NavigationStartingEventArgs : IUnknown
struct ICoreWebView2NavigationStartingEventArgsVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2NavigationStartingEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
    void* get_IsUserInitiated;
    void* get_IsRedirected;
    void* get_RequestHeaders;
    void* get_Cancel;
    // TRUE stops the navigation. It has to be set inside the handler, because the web view reads
    // it once Invoke returns.
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel);
};
PIXLANE_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8);
PIXLANE_WV2_IID(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2,
                0x5f, 0x2e, 0x49);

// ICoreWebView2NewWindowRequestedEventArgs : IUnknown
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2NewWindowRequestedEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
    // The setter comes before the getter here, unlike the other properties in these tables. Do not
    // reorder the two to match the rest; the table follows the interface's own order.
    void* put_NewWindow;
    void* get_NewWindow;
    // TRUE without a window supplied means that no new window opens, so a handler can refuse the
    // request or deal with the address itself. Left FALSE, the web view opens a window of its own.
    HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled);
};
PIXLANE_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6);
PIXLANE_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d,
                0x1e, 0xaf, 0xb9);

// ICoreWebView2ProcessFailedEventArgs : IUnknown
struct ICoreWebView2ProcessFailedEventArgsVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2ProcessFailedEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
    (ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};
PIXLANE_WV2_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3);
PIXLANE_WV2_IID(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6,
                0xb8, 0xca);

// ICoreWebView2NavigationCompletedEventArgs : IUnknown
struct ICoreWebView2NavigationCompletedEventArgsVtbl {
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2NavigationCompletedEventArgs)
    HRESULT(STDMETHODCALLTYPE* get_IsSuccess)(ICoreWebView2NavigationCompletedEventArgs* self, BOOL* success);
    // Tells why a navigation failed, so it is of use after get_IsSuccess has written FALSE. A
    // cancelled navigation also completes without success, so not every failure here is a network
    // fault.
    HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)
    (ICoreWebView2NavigationCompletedEventArgs* self, COREWEBVIEW2_WEB_ERROR_STATUS* status);
};
PIXLANE_WV2_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3);
PIXLANE_WV2_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4);
PIXLANE_WV2_IID(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48,
                0xfb, 0xb5, 0xc1);

// The identifiers from here to the process-failed handler work the other way round: the shell's
// objects compare an incoming request with them. QueryInterface should accept its own identifier
// and IUnknown's, adding a reference, and otherwise set the out pointer to null and return
// E_NOINTERFACE.
PIXLANE_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5,
                0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d);
PIXLANE_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9,
                0xf5, 0xbd, 0xe7, 0xf6, 0x8c);
PIXLANE_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc,
                0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17);
PIXLANE_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0,
                0x1e, 0xcb, 0xd2);
PIXLANE_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41,
                0xd2, 0x5d, 0x71);
PIXLANE_WV2_IID(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f,
                0xbd, 0x76, 0xe3);
PIXLANE_WV2_IID(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05,
                0x33, 0xfe, 0x1c);
PIXLANE_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7,
                0xab, 0x56, 0x51);
PIXLANE_WV2_IID(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf, 0xfa, 0xca, 0x82, 0x31,
                0x91, 0x30, 0x39);
PIXLANE_WV2_IID(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b,
                0xc7, 0xf1);
// ICoreWebView2WebResourceResponse : IUnknown (made and handed on, never called)
struct ICoreWebView2WebResourceResponseVtbl {
    // The table stops after IUnknown, so through it a response can only be queried, referenced and
    // released. Its status, headers and content are fixed by the arguments to
    // CreateWebResourceResponse.
    PIXLANE_WV2_IUNKNOWN(ICoreWebView2WebResourceResponse)
};
PIXLANE_WV2_IID(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae,
                0xc9);

// The runtime's entry point, exported by EmbeddedBrowserWebView.dll: the
// first argument is always true, the second 0 for an installed runtime.
using CreateEnvironmentInternal =
    HRESULT(STDMETHODCALLTYPE*)(bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// A narrow string because GetProcAddress takes export names that way, and the match is
// case-sensitive. The address is null if the library has no such export, so test it before casting
// to CreateEnvironmentInternal. The first parameter of that type is a one-byte C++ bool, not a
// BOOL, and the environment arrives through the handler, not the return value.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace pixlane::webview2
