#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the window shell: its shared state and
// its parts, one file per concern.
//   gtk_window_shell.cpp   the window and its web view, the event loop
//   gtk_app_origin.cpp     requests to the app's own origin: assets, bridge paths
//   gtk_page_calls.cpp     page calls: reading the frame, decoding it, answering
//   gtk_dropped_files.cpp  the first dropped item, handed to the page
//   gtk_navigation.cpp     what the view may navigate to; links opened outside
//   gtk_file_chooser.cpp   the page's file chooser, opened in the last folder
//   gtk_downloads.cpp      the page's downloads (the report), saved where the user says

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "chooser_folder.hpp"
#include "glib_ownership.hpp"
#include "window_shell.hpp"

namespace ornivo::shell::gtk {

// The drag over the view whose first item is a local file, where it was
// dropped, and the file of the last drop, handed to the page once.
struct DropState {
  GObjectPtr<GdkDragContext> drag;
  std::string drag_path;
  bool pending = false;
  int x = 0;
  int y = 0;
  std::string token;
  std::string path;
};

struct Shell {
  ShellConfig config;
  // Both belong to GTK: the window to the toplevel list until it is closed,
  // the view to the window.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DropState drop;
  ChooserFolder chooser_folder;
};

// ---- gtk_app_origin.cpp
bool is_own_origin(const char* uri);
// The handler of the app's URI scheme; `data` is the Shell.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text);
void finish_with_error(WebKitURISchemeRequest* request, GErrorPtr error);
// Answers with `size` bytes of `stream` (or of `bytes`) and name/value headers.
using Headers = std::initializer_list<std::pair<const char*, const char*>>;
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                        const char* content_type, Headers headers = {});
void finish_with_bytes(WebKitURISchemeRequest* request, GBytesPtr bytes, const char* content_type,
                       Headers headers = {});

// ---- gtk_page_calls.cpp
// A POST to the bridge's invoke path from the app's own page.
void take_page_call(Shell& shell, WebKitURISchemeRequest* request);

// ---- gtk_dropped_files.cpp
void watch_drops(Shell& shell);
void forget_drag(Shell& shell);
void serve_dropped_file(Shell& shell, WebKitURISchemeRequest* request, std::string_view token);

// ---- gtk_navigation.cpp
void keep_on_own_origin(Shell& shell);

// ---- gtk_file_chooser.cpp
void run_file_choosers(Shell& shell);

// ---- gtk_downloads.cpp
// A blob: URL the app's own page made, which the view downloads, never shows.
bool is_own_blob(const char* uri);
void save_downloads(Shell& shell, WebKitWebContext* context);

// gtk_renderer.cpp: OpenGL on this display is drawn by a hardware GPU.
bool has_hardware_renderer();

}  // namespace ornivo::shell::gtk
