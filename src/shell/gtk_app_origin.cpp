// Requests to the app's own origin: the embedded files, and the bridge's
// paths, which only the app's own page may use.

#include <cstring>
#include <string_view>

#include "bridge_protocol.hpp"
#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

constexpr std::string_view kBridgePath = protocol::kBridgePath;
constexpr std::string_view kOrigin = protocol::kOrigin;

// Page calls come only from pages of the app's own origin in our own view.
// Navigation keeps every frame of the view on that origin; WebKit sends an
// Origin header only for requests from another origin (a sandboxed frame).
bool from_own_page(const Shell& shell, WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != shell.view) return false;
  if (!is_own_origin(webkit_web_view_get_uri(shell.view))) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kOrigin;
}

void serve_asset(const Shell& shell, WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = shell.config.resolve_asset(path ? path : "");
  if (!served) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    return;
  }
  finish_with_bytes(request, bytes_taking(std::move(served->bytes)), served->content_type.c_str());
}

}  // namespace

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kOrigin || (u.starts_with(kOrigin) && u[kOrigin.size()] == '/');
}

void finish_with_error(WebKitURISchemeRequest* request, GErrorPtr error) {
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text) {
  finish_with_error(request, GErrorPtr(g_error_new_literal(domain, code, text)));
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                        const char* content_type, Headers headers) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Without its own header the type reaches the page's fetch() empty.
  SoupHeadersPtr h(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_replace(h.get(), "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(h.get(), name, value);
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), h.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytesPtr bytes, const char* content_type,
                       Headers headers) {
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish_with_stream(request, stream.get(), size, content_type, headers);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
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
    take_page_call(shell, request);
  } else if (rest.starts_with(protocol::kDrop)) {
    serve_dropped_file(shell, request, rest.substr(std::string_view(protocol::kDrop).size()));
  } else {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such bridge path");
  }
}

}  // namespace ornivo::shell::gtk
