// Dropped files. The webview gives the page a drop of local files without the
// files, so the shell notes the first dropped item, tells the page at once
// where the drop happened, and serves the file when the page asks for it.
// Only the first item counts; whatever it is (a folder, a file that cannot be
// read), the page is told, and its intake fails with a message.

#include <cstring>
#include <string>
#include <utility>

#include "bridge_protocol.hpp"
#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

// Tells the page about a drop of a local file onto the view.
void announce_drop(Shell& shell) {
  DropState& drop = shell.drop;
  if (!drop.pending || drop.drag_path.empty()) return;
  drop.pending = false;
  GCharPtr token(g_uuid_string_random());
  drop.token = token.get();
  drop.path = std::exchange(drop.drag_path, {});
  GCharPtr script(g_strdup_printf("window.%s && window.%s('%s', %d, %d);", protocol::kDropHook,
                                  protocol::kDropHook, token.get(), drop.x, drop.y));
  webkit_web_view_evaluate_javascript(shell.view, script.get(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Runs before the view's own handler, which still gets the data.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint, Shell* shell) {
  GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (!target || std::strcmp(target.get(), "text/uri-list") != 0) return;
  DropState& drop = shell->drop;
  if (drop.drag.get() != context) {
    const bool was_pending = drop.pending && !drop.drag;
    forget_drag(*shell);
    drop.drag = ref_object(context);
    drop.pending = was_pending;
  }
  drop.drag_path.clear();
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (uris && uris.get()[0]) {
    GCharPtr path(g_filename_from_uri(uris.get()[0], nullptr, nullptr));
    if (path) drop.drag_path = path.get();
  }
  announce_drop(*shell);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, Shell* shell) {
  DropState& drop = shell->drop;
  if (drop.drag.get() != context) forget_drag(*shell);
  drop.pending = true;
  drop.x = x;
  drop.y = y;
  announce_drop(*shell);
  return FALSE;  // the view still performs the drop
}

}  // namespace

void watch_drops(Shell& shell) {
  g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
}

void forget_drag(Shell& shell) {
  shell.drop.drag.reset();
  shell.drop.drag_path.clear();
  shell.drop.pending = false;
}

void serve_dropped_file(Shell& shell, WebKitURISchemeRequest* request, std::string_view token) {
  DropState& drop = shell.drop;
  if (drop.token.empty() || token != drop.token || drop.path.empty()) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such dropped file");
    return;
  }
  const std::string path = std::exchange(drop.path, std::string());

  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  ErrorSlot error;
  // Looked at before it is opened: opening a folder fails anyway, but opening
  // a named pipe would wait for a writer on the window's thread.
  GObjectPtr<GFileInfo> kind(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, error.out()));
  if (!kind) return finish_with_error(request, error.take());
  if (g_file_info_get_file_type(kind.get()) != G_FILE_TYPE_REGULAR) {
    return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                             "not a regular file");
  }
  GObjectPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, error.out()));
  if (!stream) return finish_with_error(request, error.take());
  GObjectPtr<GFileInfo> info(g_file_input_stream_query_info(
      stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, error.out()));
  if (!info) return finish_with_error(request, error.take());

  GCharPtr guessed(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  GCharPtr mime(g_content_type_get_mime_type(guessed.get()));
  GCharPtr display(g_filename_display_basename(path.c_str()));
  GCharPtr escaped(g_uri_escape_string(display.get(), nullptr, TRUE));
  finish_with_stream(request, G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get()),
                     mime ? mime.get() : "application/octet-stream",
                     {{protocol::kNameHeader, escaped.get()}});
}

}  // namespace ornivo::shell::gtk
