// Native input the page cannot get by itself on Windows: files and folders
// dropped on the window (with their paths) and the shell's open dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "window/page_interface.h"

namespace pixlane {

// Emits one page event (name, JSON payload); called on the UI thread.
using PageEventFn = std::function<void(const char* name, const std::string& json_payload)>;

// Takes over drops on the window and every child window of this process
// under it (the web view's among them, which would otherwise navigate to the
// file): the page gets the drag events with the paths instead. Called again
// when new child windows may have appeared; each window is taken once.
void watch_file_drops(HWND top, PageEventFn emit);

// Lets go of the window's drop targets; before it is destroyed.
void stop_watching_file_drops(HWND top);

// Shows the open dialog owned by `owner` and returns the chosen paths (none
// when cancelled). Only existing items are taken: a typed name that does not
// exist, or a file where a folder is asked for, is refused and the dialog
// stays open.
std::vector<std::string> show_open_dialog(HWND owner, const OpenDialogOptions& options);

}  // namespace pixlane
