// The GTK 3 + WebKitGTK 4.1 backend of the window shell: the window and its
// web view, set up once, and the event loop. The other concerns sit in the
// files named in gtk_shell.hpp.

#include <expected>
#include <string>
#include <utility>

#include "bridge_protocol.hpp"
#include "gtk_shell.hpp"
#include "page_script.hpp"

namespace ornivo::shell {
namespace {

using gtk::Shell;

// ---- Automation (the test build only) ------------------------------------------

WebKitWebView* on_create_web_view(WebKitAutomationSession*, Shell* shell) {
  return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* shell) {
  gtk::ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), shell->config.window.title.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// ---- The web view ------------------------------------------------------------

void serve_own_origin(Shell& shell, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, protocol::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, protocol::kScheme);
  webkit_web_context_register_uri_scheme(context, protocol::kScheme, gtk::on_scheme_request, &shell,
                                         nullptr);
}

// Where the compositor is used after all (forced on from the environment),
// it redraws only the parts of the window that changed, so a spinner or a
// blink repaints a few pixels rather than the whole viewport (with software
// OpenGL, a few hundred ms of CPU per second). A WebKit that does not know
// the feature keeps its own way.
void enable_partial_repaint(WebKitSettings* settings) {
  gtk::FeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") ==
        0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
}

WebKitWebView* make_view(Shell& shell, WebKitWebContext* context) {
  gtk::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  gtk::UserScriptPtr script(
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  gtk::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), shell.config.allow_automation);
  enable_partial_repaint(settings.get());
  // With a hardware GPU, WebKit composites (and draws the canvases) on it.
  // Under a software renderer the page is painted on the processor and only
  // its changed parts reach the window: through OpenGL on the processor the
  // first 4-5 s after launch went to compiling shaders with no frame drawn,
  // and every frame pushed the whole window to the X server (a turning
  // spinner: 17 ms of its time each).
  webkit_settings_set_hardware_acceleration_policy(
      settings.get(), gtk::has_hardware_renderer() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // A floating reference, which the window takes.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content.get(), "settings",
                                      settings.get(), "is-controlled-by-automation",
                                      shell.config.allow_automation ? TRUE : FALSE, nullptr));
}

// ---- The window --------------------------------------------------------------

void set_icon(GtkWindow* window, const IconPixels& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The pixels are borrowed; the window keeps a copy of its own.
  gtk::GObjectPtr<GdkPixbuf> borrowed(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB,
                                                               TRUE, 8, icon.width, icon.height,
                                                               icon.width * 4, nullptr, nullptr));
  gtk::GObjectPtr<GdkPixbuf> owned(gdk_pixbuf_copy(borrowed.get()));
  gtk_window_set_icon(window, owned.get());
}

// GTK 3 has no setting for these two: the window manager is told through the
// window's functions once it exists.
void on_window_realize(GtkWidget* widget, const WindowOptions* options) {
  if (options->maximizable && options->minimizable) return;
  int functions = GDK_FUNC_ALL;  // with ALL set, the flags below are taken away
  if (!options->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!options->minimizable) functions |= GDK_FUNC_MINIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

GtkWidget* make_window(const Shell& shell) {
  const WindowOptions& options = shell.config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.inner_width, options.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window), options.closable);
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
  gtk_window_set_accept_focus(GTK_WINDOW(window), options.focus);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focus);
  g_signal_connect(window, "realize", G_CALLBACK(on_window_realize),
                   const_cast<WindowOptions*>(&options));
  set_icon(GTK_WINDOW(window), shell.config.icon);
  return window;
}

// The application's one launch: the window, its view, the entry page.
void on_activate(GtkApplication* application, Shell* shell) {
  if (shell->window) return;
  WebKitWebContext* context = webkit_web_context_get_default();
  serve_own_origin(*shell, context);
  if (shell->config.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  shell->view = make_view(*shell, context);
  gtk::keep_on_own_origin(*shell);
  gtk::watch_drops(*shell);
  gtk::run_file_choosers(*shell);
  gtk::save_downloads(*shell, context);

  shell->window = make_window(*shell);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  // The application ends when its one window is closed.
  gtk_application_add_window(application, GTK_WINDOW(shell->window));

  const std::string entry = std::string(protocol::kOrigin) + "/" + shell->config.window.entry_page;
  webkit_web_view_load_uri(shell->view, entry.c_str());
  gtk_widget_show(GTK_WIDGET(shell->view));
  if (shell->config.window.visible) {
    gtk_widget_show(shell->window);
    if (shell->config.window.focus) {
      gtk_widget_grab_focus(GTK_WIDGET(shell->view));
      gtk_window_present(GTK_WINDOW(shell->window));
    }
  }
}

}  // namespace

std::expected<void, std::string> run_application(ShellConfig config) {
  Shell shell;
  shell.config = std::move(config);
  const std::string& id = shell.config.application_id;
  const bool has_id = !id.empty() && g_application_id_is_valid(id.c_str());
  // The window's class (X11 WM_CLASS, the Wayland app id) is the application's
  // id, so the desktop ties the window to the desktop entry of that name.
  if (has_id) g_set_prgname(id.c_str());

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open the display" +
                           (display ? std::string(" ") + display : std::string()));
  }
  if (has_id) gdk_set_program_class(id.c_str());
  if (!shell.config.application_name.empty()) {
    g_set_application_name(shell.config.application_name.c_str());
  }

  // Every launch opens a window of its own, as a second run of the program
  // always has; the command line is the program's, not the application's.
  gtk::GObjectPtr<GtkApplication> application(
      gtk_application_new(has_id ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &shell);
  const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  gtk::forget_drag(shell);
  if (status != 0)
    return std::unexpected("the application ended with status " + std::to_string(status));
  return {};
}

}  // namespace ornivo::shell
