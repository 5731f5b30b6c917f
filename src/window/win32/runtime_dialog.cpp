#include "window/win32/runtime_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

namespace pixlane::win32 {
namespace {

constexpr const wchar_t* kCaption = L"Pixlane";
constexpr const wchar_t* kMissingTitle = L"画面の表示に必要な Microsoft Edge WebView2 ランタイムが見つかりません";
constexpr const wchar_t* kMissingText =
    L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">WebView2 ランタイムを入手</a>"
    L"してから、もう一度起動してください。コンソールでの実行 (pixlane --help) はこのままでも使えます。";
// Without the task dialog (an old common-controls library) the same words
// go into a message box, the link written out.
constexpr const wchar_t* kMissingPlain =
    L"画面の表示に必要な Microsoft Edge WebView2 ランタイムが見つかりません。\n\n"
    L"WebView2 ランタイムを https://developer.microsoft.com/microsoft-edge/webview2/ から入手してから、"
    L"もう一度起動してください。コンソールでの実行 (pixlane --help) はこのままでも使えます。";
constexpr const wchar_t* kFailedText =
    L"画面を表示していた Microsoft Edge WebView2 のプロセスが終了しました。"
    L"処理中の圧縮は中止されます。もう一度起動してください。";

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED) {
        // Only our own link is in the text; open it whatever it says.
        (void)lparam;
        ::ShellExecuteW(nullptr, L"open", kRuntimeDownloadUrl, nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

}  // namespace

void show_runtime_missing_dialog(HWND owner) {
    // Looked up rather than imported: a program bound to the old library
    // (no manifest dependency honoured) must still start its console face.
    HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
    auto task_dialog = comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                                    reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")))
                              : nullptr;
    if (task_dialog) {
        const TASKDIALOG_BUTTON close_button{IDCLOSE, L"閉じる"};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = kCaption;
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszMainInstruction = kMissingTitle;
        config.pszContent = kMissingText;
        config.cButtons = 1;
        config.pButtons = &close_button;
        config.nDefaultButton = IDCLOSE;
        config.pfCallback = on_dialog_event;
        if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
    }
    ::MessageBoxW(owner, kMissingPlain, kCaption, MB_OK | MB_ICONERROR);
}

void show_runtime_failed_dialog(HWND owner) { ::MessageBoxW(owner, kFailedText, kCaption, MB_OK | MB_ICONERROR); }

}  // namespace pixlane::win32
