// Native input the page cannot get by itself: files dropped on the web view
// (with their paths) and the open dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "window/page_interface.h"

namespace pixlane {

// Emits one page event (name, JSON payload); called on the main thread.
using PageEventFn = std::function<void(const char* name, const std::string& json_payload)>;

// Takes over drops on the widget: WebKit never sees them (so it cannot
// navigate to a dropped file) and the page gets the drag events instead.
void intercept_file_drops(GtkWidget* widget, PageEventFn emit);

// Shows the open dialog and calls `done` with its JSON result once the user
// has chosen or cancelled. Neither dialog changes anything on disk: the
// folder dialog takes only folders that exist.
void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(std::string)> done);

}  // namespace pixlane
