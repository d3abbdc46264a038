// Files the page hands over as downloads (the exported report): saved where
// the user says in a save dialog that suggests the page's name, or, with
// ORNIVO_DOWNLOAD_DIR set (tests, automation), written into that folder
// without a dialog. Nothing else is downloaded: the view only navigates on
// its own origin, and a blob of that origin is a download, never a page.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

// The name the page gave, without any folder part, never empty or a dot name.
std::string safe_name(const char* suggested) {
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "ornivo-report.html";
  return name;
}

void set_destination(WebKitDownload* download, const std::string& path) {
  ErrorSlot error;
  const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_destination(download, uri.get());
}

struct SaveDialog {
  GObjectPtr<WebKitDownload> download;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void on_save_response(GtkNativeDialog*, gint response, gpointer data) {
  const std::unique_ptr<SaveDialog> save = taken_from_callback<SaveDialog>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    webkit_download_cancel(save->download.get());
    return;
  }
  const GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(save->dialog.get())));
  if (!path) {
    webkit_download_cancel(save->download.get());
    return;
  }
  // The dialog has asked before replacing a file.
  webkit_download_set_allow_overwrite(save->download.get(), TRUE);
  set_destination(save->download.get(), path.get());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, Shell* shell) {
  const std::string name = safe_name(suggested);
  if (const char* folder = std::getenv("ORNIVO_DOWNLOAD_DIR"); folder && *folder) {
    webkit_download_set_allow_overwrite(download, TRUE);
    set_destination(download, (std::filesystem::path(folder) / name).string());
    return TRUE;
  }
  auto save = std::make_unique<SaveDialog>(SaveDialog{
      .download = ref_object(download),
      .dialog = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
          "导出报告", GTK_WINDOW(shell->window), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr)),
  });
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(save->dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!shell->chooser_folder.folder().empty()) {
    gtk_file_chooser_set_current_folder(chooser, shell->chooser_folder.folder().c_str());
  }
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(save->dialog.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), for_callback(std::move(save)));
  gtk_native_dialog_show(dialog);
  // The download waits until the dialog sets its destination or cancels it.
  return TRUE;
}

// Only our own view's downloads are taken; any other is stopped.
void on_download_started(WebKitWebContext*, WebKitDownload* download, Shell* shell) {
  if (webkit_download_get_web_view(download) != shell->view) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), shell);
}

}  // namespace

bool is_own_blob(const char* uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri && std::string_view(uri).starts_with(kBlob) && is_own_origin(uri + kBlob.size());
}

void save_downloads(Shell& shell, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace ornivo::shell::gtk
