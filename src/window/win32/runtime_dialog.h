// The dialogs the Windows shell shows when the web view cannot show the page.
#pragma once

#include <windows.h>

namespace pixlane::win32 {

inline constexpr const wchar_t* kRuntimeDownloadUrl = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Says that the WebView2 runtime is needed, with a link to its download page
// (opened in the default browser when clicked); returns once it is closed.
void show_runtime_missing_dialog(HWND owner);

// Says that the web view's processes ended and the window must close.
void show_runtime_failed_dialog(HWND owner);

}  // namespace pixlane::win32
