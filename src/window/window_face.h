// The window face: the one window with the page, run until it closes.
//
// The window itself (window/gtk, the only code that uses GTK and WebKit) is
// built as a module of its own whose bytes are embedded in the program. The
// program loads it only when the window face starts, so the console face
// never maps the hundred and more libraries behind the web view: mapping them
// took longer than a console batch of thousands of small files.
#pragma once

namespace pixlane {

// Title of the window and of the page.
inline constexpr const char* kWindowTitle = "Pixlane - 画像最適化";

// Environment variable that lets WebKitWebDriver drive the window (tests only).
inline constexpr const char* kAutomationVariable = "PIXLANE_TEST_AUTOMATION";

// The exit status of a window face that could not start; one line on
// standard error says why.
inline constexpr int kWindowExitFailed = 101;

// The module's name among the embedded files (kWindowModuleAssets) and its
// entry, `extern "C" int pixlane_window_main()`, which returns run_window_app().
inline constexpr const char* kWindowModuleName = "pixlane-window.so";
inline constexpr const char* kWindowModuleEntry = "pixlane_window_main";

// Runs the window face on the calling (main) thread: loads the window module
// and runs its entry. Returns the process exit status: 0 when the window was
// closed, kWindowExitFailed (after one line on standard error) when the
// module cannot be loaded, there is no display or the window cannot be built.
int run_window_face();

// In the window module: runs the window on the calling (main) thread, with
// the exit statuses of run_window_face().
int run_window_app();

}  // namespace pixlane
