// The page's file chooser, run by the shell so that it opens in the folder of
// the last chosen file; otherwise as the web view's own (the page's type
// filter, one or several files, the same title).

#include <string>
#include <vector>

#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

// Each chooser request gets one OpenChooser, which holds references to the request and the dialog
// because the signal handler returns before the user answers. It travels as the callback's data;
// the response handler takes it back, settles the request and releases both on return. The Shell
// is only borrowed, so it must outlive an open dialog.
struct OpenChooser {
  Shell* shell;
  GObjectPtr<WebKitFileChooserRequest> request;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  const std::unique_ptr<OpenChooser> open = taken_from_callback<OpenChooser>(data);
  // Closing the dialog also lands here; the request must still be cancelled, as the page's chooser
  // stays pending until it is answered.
  if (response != GTK_RESPONSE_ACCEPT) {
    webkit_file_chooser_request_cancel(open->request.get());
    return;
  }
  std::vector<std::string> chosen;
  const GSListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open->dialog.get())));
  for (GSList* item = files.get(); item; item = item->next) {
    // Owns this one name, freed at the end of the pass once copied.
    const GCharPtr name(static_cast<gchar*>(item->data));
    chosen.emplace_back(name.get());
  }
  open->shell->chooser_folder.remember(chosen);
  // These pointers borrow from chosen, which must stay unchanged until the call below. The array
  // ends in null: two files make three entries.
  std::vector<const gchar*> paths;
  for (const std::string& path : chosen) paths.push_back(path.c_str());
  paths.push_back(nullptr);
  webkit_file_chooser_request_select_files(open->request.get(), paths.data());
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const bool several = webkit_file_chooser_request_get_select_multiple(request);
  // The web view's own title, in its own translation.
  const char* title = g_dgettext("WebKitGTK-4.1", several ? "Upload Files" : "Upload File");
  auto open = std::make_unique<OpenChooser>(OpenChooser{
      .shell = shell,
      .request = ref_object(request),
      .dialog = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
          title, GTK_WINDOW(shell->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr)),
  });
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, several);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Null when the page accepts any type.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(chooser, filter);
  }
  if (!shell->chooser_folder.folder().empty()) {
    gtk_file_chooser_set_current_folder(chooser, shell->chooser_folder.folder().c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog.get()), TRUE);
  // Fetched before open is moved from below; the callback data then keeps the dialog alive.
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(open->dialog.get());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), for_callback(std::move(open)));
  gtk_native_dialog_show(dialog);
  // Claims the request, so WebKit does not open its own chooser.
  return TRUE;
}

}  // namespace

void run_file_choosers(Shell& shell) {
  g_signal_connect(shell.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
}

}  // namespace ornivo::shell::gtk
