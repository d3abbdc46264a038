// The GTK 3 + WebKitGTK 4.1 backend of the window shell.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_body.hpp"
#include "bridge_protocol.hpp"
#include "page_script.hpp"
#include "window_shell.hpp"

namespace ornivo::shell {
namespace {

using protocol::kBridgePath;
using protocol::kOrigin;
using protocol::kScheme;

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kOrigin || (u.starts_with(kOrigin) && u[kOrigin.size()] == '/');
}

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

// Hands a heap-owned buffer to GLib without copying it.
template <typename Buffer>
GBytes* bytes_taking(Buffer&& buffer) {
  auto* owned = new std::decay_t<Buffer>(std::forward<Buffer>(buffer));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::decay_t<Buffer>*>(p); }, owned);
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text) {
  GError* error = g_error_new_literal(domain, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a request with `bytes`; headers are name/value pairs.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type,
                       std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  const gsize size = g_bytes_get_size(bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Without its own header the type reaches the page's fetch() empty.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value);
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

struct Shell {
  ShellConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // The drag over the view whose first item is a local file, and where it was
  // dropped.
  GdkDragContext* drag = nullptr;
  std::string drag_path;
  bool drop_pending = false;
  int drop_x = 0;
  int drop_y = 0;

  // The file of the last drop, handed to the page once.
  std::string drop_token;
  std::string drop_path;
};

// ---- Page calls --------------------------------------------------------------

// One page call waiting for its answer; lives on the main thread.
struct PendingCall {
  GObjectPtr<WebKitURISchemeRequest> request;
};

struct Answer {
  std::unique_ptr<PendingCall> call;
  bool ok = false;
  bool as_bytes = false;
  std::string body;
};

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  const char* type = answer->as_bytes ? "application/octet-stream" : "application/json";
  finish_with_bytes(answer->call->request.get(), bytes_taking(std::move(answer->body)), type,
                    {{protocol::kOutcomeHeader, answer->ok ? "resolve" : "reject"},
                     {protocol::kFormHeader, answer->as_bytes ? "bytes" : "json"}});
  return G_SOURCE_REMOVE;
}

// Carries the one answer of a call to the main loop, from whichever thread.
class CallSink final : public Responder::Sink {
 public:
  explicit CallSink(std::unique_ptr<PendingCall> call) : call_(std::move(call)) {}
  ~CallSink() override {
    if (call_) post(false, json_string_literal("the call was dropped without an answer"));
  }
  void settle(bool ok, std::string json) override {
    if (call_) post(ok, std::move(json));
  }

 private:
  void post(bool ok, std::string json) {
    auto answer = std::make_unique<Answer>();
    answer->call = std::move(call_);
    answer->ok = ok;
    // Done here, on the answering thread, to keep the main loop free.
    if (ok) {
      if (auto bytes = bytes_from_json_array(json)) {
        answer->as_bytes = true;
        json = std::move(*bytes);
      }
    }
    answer->body = std::move(json);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_answer, answer.release(), nullptr);
  }

  std::unique_ptr<PendingCall> call_;
};

void take_call(Shell* shell, WebKitURISchemeRequest* request,
               std::expected<DecodedCall, std::string> decoded) {
  if (!decoded) {
    auto pending = std::make_unique<PendingCall>();
    pending->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    CallSink(std::move(pending)).settle(false, json_string_literal(decoded.error()));
    return;
  }
  auto pending = std::make_unique<PendingCall>();
  pending->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  shell->config.handle_command(Call{std::move(decoded->command), std::move(decoded->payload),
                                    shell->config.window.label,
                                    Responder(std::make_unique<CallSink>(std::move(pending)))});
}

// Reads a call's body without blocking the main loop, then takes the call.
struct BodyRead {
  Shell* shell;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::string data;
  std::size_t filled = 0;
};

void read_more(std::unique_ptr<BodyRead> read);

// A frame carries images of tens of MB: it is turned into the argument text on
// a worker thread, and only the finished call comes back to the window's thread.
struct FrameDecoding {
  Shell* shell;
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string frame;
  std::expected<DecodedCall, std::string> decoded = std::unexpected(std::string());
};

void decode_then_take_call(std::unique_ptr<BodyRead> read) {
  read->data.resize(read->filled);
  auto* work = new FrameDecoding{read->shell, std::move(read->request), std::move(read->data)};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<FrameDecoding> done(static_cast<FrameDecoding*>(data));
        take_call(done->shell, done->request.get(), std::move(done->decoded));
      },
      work);
  g_task_set_task_data(task, work, nullptr);
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    auto* running = static_cast<FrameDecoding*>(data);
    running->decoded = decode_call_frame(running->frame);
    std::string().swap(running->frame);
  });
  g_object_unref(task);
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    webkit_uri_scheme_request_finish_error(read->request.get(), error);
    g_error_free(error);
    return;
  }
  if (n == 0) {
    decode_then_take_call(std::move(read));
    return;
  }
  read->filled += static_cast<std::size_t>(n);
  read_more(std::move(read));
}

constexpr std::size_t kBodyChunk = 1 << 20;

// The page script announces a call frame's length, so that its body is read
// into one buffer of the right size rather than one that doubles (copied and
// cleared again at each step) as it fills. Only a hint: a wrong or missing one
// costs buffer growth, nothing else.
std::size_t first_body_buffer_size(WebKitURISchemeRequest* request) {
  constexpr std::uint64_t kLargestHint = std::uint64_t{1} << 30;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* text =
      headers ? soup_message_headers_get_one(headers, protocol::kFrameLengthHeader) : nullptr;
  if (!text) return kBodyChunk;
  std::uint64_t size = 0;
  const char* const end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, size);
  if (error != std::errc() || stop != end) return kBodyChunk;
  // The room past the frame takes the final read that finds the end of the body.
  return static_cast<std::size_t>(std::min(size, kLargestHint)) + kBodyChunk / 4;
}

void read_more(std::unique_ptr<BodyRead> read) {
  if (read->data.size() - read->filled < kBodyChunk / 4) {
    read->data.resize(std::max(read->data.size() * 2, kBodyChunk));
  }
  BodyRead* r = read.release();
  g_input_stream_read_async(r->stream.get(), r->data.data() + r->filled, r->data.size() - r->filled,
                            G_PRIORITY_DEFAULT, nullptr, on_body_read, r);
}

// ---- Dropped files -------------------------------------------------------------

// Only the first dropped item counts. The page learns of the drop at once and
// reads the file afterwards, so its feedback never waits for the copy.
void serve_dropped_file(Shell* shell, WebKitURISchemeRequest* request, std::string_view token) {
  if (shell->drop_token.empty() || token != shell->drop_token || shell->drop_path.empty()) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such dropped file");
    return;
  }
  const std::string path = std::exchange(shell->drop_path, std::string());

  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  // Looked at before it is opened: opening a folder fails anyway, but opening
  // a named pipe would wait for a writer on the window's thread.
  GObjectPtr<GFileInfo> kind(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (kind && g_file_info_get_file_type(kind.get()) != G_FILE_TYPE_REGULAR) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE, "not a regular file");
    return;
  }
  GObjectPtr<GFileInputStream> stream;
  if (kind) stream.reset(g_file_read(file.get(), nullptr, &error));
  GObjectPtr<GFileInfo> info;
  if (stream) {
    info.reset(g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr,
                                              &error));
  }
  if (!info) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GCharPtr guessed(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  GCharPtr mime(g_content_type_get_mime_type(guessed.get()));
  GCharPtr display(g_filename_display_basename(path.c_str()));
  GCharPtr escaped(g_uri_escape_string(display.get(), nullptr, TRUE));

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              mime ? mime.get() : "application/octet-stream");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", mime ? mime.get() : "application/octet-stream");
  soup_message_headers_append(h, protocol::kNameHeader, escaped.get());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Tells the page about a drop of a local file onto the view.
void announce_drop(Shell* shell) {
  if (!shell->drop_pending || shell->drag_path.empty()) return;
  shell->drop_pending = false;
  GCharPtr token(g_uuid_string_random());
  shell->drop_token = token.get();
  shell->drop_path = std::exchange(shell->drag_path, {});
  GCharPtr script(
      g_strdup_printf("window.__ornivoFileDropped && window.__ornivoFileDropped('%s', %d, %d);",
                      token.get(), shell->drop_x, shell->drop_y));
  webkit_web_view_evaluate_javascript(shell->view, script.get(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void forget_drag(Shell* shell) {
  if (shell->drag) g_object_unref(shell->drag);
  shell->drag = nullptr;
  shell->drag_path.clear();
  shell->drop_pending = false;
}

// Runs before the view's own handler, which still gets the data.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint, Shell* shell) {
  GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (!target || std::strcmp(target.get(), "text/uri-list") != 0) return;
  if (shell->drag != context) {
    const bool was_pending = shell->drop_pending && shell->drag == nullptr;
    forget_drag(shell);
    shell->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    shell->drop_pending = was_pending;
  }
  shell->drag_path.clear();
  // Whatever the first item is (a folder, a file that cannot be read), the
  // page is told of it and its intake fails with a message.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris && uris[0]) {
    GCharPtr path(g_filename_from_uri(uris[0], nullptr, nullptr));
    if (path) shell->drag_path = path.get();
  }
  g_strfreev(uris);
  announce_drop(shell);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, Shell* shell) {
  if (shell->drag != context) {
    forget_drag(shell);
  }
  shell->drop_pending = true;
  shell->drop_x = x;
  shell->drop_y = y;
  announce_drop(shell);
  return FALSE;  // the view still performs the drop
}

// ---- The app's own origin ----------------------------------------------------

// Page calls come only from pages of the app's own origin in our own view.
// Navigation keeps every frame of the view on that origin; WebKit sends an
// Origin header only for requests from another origin (a sandboxed frame).
bool from_own_page(Shell* shell, WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != shell->view) return false;
  if (!is_own_origin(webkit_web_view_get_uri(shell->view))) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kOrigin;
}

void serve_asset(Shell* shell, WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell->config.resolve_asset(path ? path : "");
  if (!served) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    return;
  }
  finish_with_bytes(request, bytes_taking(std::move(served->bytes)), served->content_type.c_str());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  const char* path_text = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = path_text ? path_text : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!path.starts_with(kBridgePath) || !method || std::strcmp(method, "POST") != 0) {
    serve_asset(shell, request);
    return;
  }
  if (!from_own_page(shell, request)) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's own page");
    return;
  }
  const std::string_view rest = path.substr(kBridgePath.size());
  if (rest == protocol::kInvoke) {
    auto read = std::make_unique<BodyRead>();
    read->shell = shell;
    read->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    read->stream.reset(webkit_uri_scheme_request_get_http_body(request));
    if (!read->stream) {
      take_call(shell, request, decode_call_frame({}));
      return;
    }
    read->data.resize(first_body_buffer_size(request));
    read_more(std::move(read));
  } else if (rest.starts_with(protocol::kDrop)) {
    serve_dropped_file(shell, request, rest.substr(protocol::kDrop.size()));
  } else {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such bridge path");
  }
}

// ---- Navigation ----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, Shell*) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_own_origin(uri)) return FALSE;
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

// ---- Automation ----------------------------------------------------------------

WebKitWebView* on_create_web_view(WebKitAutomationSession*, Shell* shell) {
  return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* shell) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.window.title.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

std::expected<void, std::string> run_application(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open the display" +
                           (display ? std::string(" ") + display : std::string()));
  }

  Shell shell;
  shell.config = std::move(config);
  const WindowSpec& spec = shell.config.window;

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
  if (shell.config.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, shell.config.allow_automation);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation",
                                            shell.config.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), spec.inner_width, spec.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(shell.window), spec.resizable);
  const IconPixels& icon = shell.config.icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* borrowed =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    GdkPixbuf* owned = gdk_pixbuf_copy(borrowed);
    gtk_window_set_icon(GTK_WINDOW(shell.window), owned);
    g_object_unref(owned);
    g_object_unref(borrowed);
  }
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string entry = std::string(kOrigin) + "/" + spec.entry_page;
  webkit_web_view_load_uri(shell.view, entry.c_str());
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  gtk_window_present(GTK_WINDOW(shell.window));

  gtk_main();
  forget_drag(&shell);
  return {};
}

}  // namespace ornivo::shell
