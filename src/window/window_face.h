// The window face: the one window with the page, run until it closes.
#pragma once

namespace pixlane {

// Title of the window and of the page.
inline constexpr const char* kWindowTitle = "Pixlane - 画像最適化";

// Environment variable that lets WebKitWebDriver drive the window (tests only).
inline constexpr const char* kAutomationVariable = "PIXLANE_TEST_AUTOMATION";

// The window face is built as a module of its own, installed beside the
// program and loaded only when the window opens: the console face then never
// maps the hundred and more libraries behind the web view, whose loading
// took longer than a console batch of thousands of small files.
inline constexpr const char* kWindowModuleName = "pixlane-window.so";
// Its entry: `extern "C" int pixlane_window_main()`, run_window_app().
inline constexpr const char* kWindowModuleEntry = "pixlane_window_main";

// Runs the window face on the calling (main) thread. Returns the process exit
// status: 0 when the window was closed, 101 (after one line on standard
// error) when there is no display or the window cannot be built.
int run_window_app();

}  // namespace pixlane
