// Nothing navigates the view away from the app's own origin (scripts, links,
// forms, dropped files); web and mail links that ask for a new window, or are
// clicked with Ctrl or Shift, go to the system's default handler instead. The
// page's own blobs pass, to be downloaded (gtk_downloads.cpp).

#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

// Only web and mail addresses are ever handed to the system's default handler.
bool is_external_link(const char* uri) {
  if (!uri) return false;
  GCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  const std::string_view s(scheme.get());
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

void open_externally(const char* uri) {
  if (is_external_link(uri))
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, Shell*) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The page's own blobs (the exported report) are saved, never shown.
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (!is_own_blob(webkit_uri_response_get_uri(response))) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_own_origin(uri) || is_own_blob(uri)) return FALSE;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
    open_externally(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new view; the address goes out instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Shell*) {
  open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

void keep_on_own_origin(Shell& shell) {
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
}

}  // namespace ornivo::shell::gtk
