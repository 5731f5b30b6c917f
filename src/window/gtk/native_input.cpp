#include "window/gtk/native_input.h"

#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file_identity.h"

namespace pixlane {
namespace {

struct DropState {
    PageEventFn emit;
    bool inside = false;
    // GTK reports "leave" right before "drop"; the leave is held back until
    // the main loop is idle so a drop does not look like a cancelled drag.
    bool leave_pending = false;
};

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    state->leave_pending = false;
    if (!state->inside) {
        state->inside = true;
        state->emit(kDragEnterEvent, "{}");
    }
    state->emit(kDragOverEvent, "{}");
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean emit_pending_leave(gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (state->leave_pending && state->inside) {
        state->inside = false;
        state->emit(kDragLeaveEvent, "{}");
    }
    state->leave_pending = false;
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    state->leave_pending = true;
    g_idle_add(emit_pending_leave, state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    state->leave_pending = false;
    const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        state->inside = false;
        state->emit(kDragLeaveEvent, "{}");
        return TRUE;
    }
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri) {
            // Only local files have a path; other URIs are left out.
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    state->inside = false;
    state->emit(kDragDropEvent, drop_payload_json(paths));
}

// GTK patterns are case-sensitive; "*.[jJ][pP][gG]" matches either case.
std::string case_insensitive_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

struct DialogCall {
    bool multiple = false;
    std::function<void(std::string)> done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    return paths;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    g_object_unref(dialog);
    call->done(dialog_result_json(paths, call->multiple));
}

// Opened without a folder, GTK's chooser starts in its list of recent
// files and gives the keyboard focus to its location field, which that view
// keeps hidden and unrealized: the first keys typed went to a widget that
// cannot take them (Gtk-CRITICAL "WIDGET_REALIZED_FOR_EVENT"). Opened in a
// folder, it starts in that folder's listing with the focus on the list.
void start_in_home_folder(GtkFileChooser* chooser) { gtk_file_chooser_set_current_folder(chooser, g_get_home_dir()); }

// --- the folder dialog ----------------------------------------------------
//
// GTK's folder chooser creates a typed folder that does not exist when its
// choice is confirmed with one of GTK's accept responses (whether or not
// folders may be created). This dialog confirms with a response of its own,
// so GTK never gets to create it, and takes only folders that exist.

constexpr gint kChooseFolders = 1;  // not one of GTK's accept responses

// Why the chosen paths cannot be taken; none when each is an existing folder.
std::optional<std::string> folder_refusal(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const auto info = platform::file_info(path);
        if (!info) return "フォルダが存在しない: " + path;
        if (info->kind != platform::FileKind::Directory) return "フォルダではない: " + path;
    }
    return std::nullopt;
}

void show_refusal(GtkWindow* parent, const std::string& text) {
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* message =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(message);
}

void on_folder_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    std::vector<std::string> paths;
    if (response == kChooseFolders) {
        paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
        // Nothing is taken and the dialog stays open for another choice.
        if (paths.empty()) return;
        if (const auto refusal = folder_refusal(paths)) return show_refusal(GTK_WINDOW(dialog), *refusal);
    }
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    call->done(dialog_result_json(paths, call->multiple));
}

void show_folder_dialog(GtkWindow* parent, bool multiple, std::function<void(std::string)> done) {
    // GTK's own labels, in its own translations.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                    g_dgettext("gtk30", "_Select"), kChooseFolders, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // Choosing never changes the disk: no "create folder" button either.
    gtk_file_chooser_set_create_folders(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    start_in_home_folder(chooser);
    // Enter in the location field confirms through this dialog's response.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kChooseFolders);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* call = new DialogCall{multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_dialog_response), call);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void intercept_file_drops(GtkWidget* widget, PageEventFn emit) {
    static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
    // The state lives as long as the widget.
    auto* state = new DropState{std::move(emit)};
    g_object_set_data_full(G_OBJECT(widget), "pixlane-drop-state", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), &kUriList, 1, GDK_ACTION_COPY);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(std::string)> done) {
    if (options.directory) return show_folder_dialog(parent, options.multiple, std::move(done));
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    start_in_home_folder(chooser);
    for (const DialogFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* call = new DialogCall{options.multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace pixlane
