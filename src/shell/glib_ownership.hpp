#pragma once
// Owning wrappers for the GLib, GObject, GIO, libsoup and WebKit values that
// the GTK backend holds, and the two places where ownership crosses into C
// callbacks (user data of async calls and idle sources, buffers lent to
// GBytes). Nothing in the backend frees or unrefs by hand outside this file.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace ornivo::shell::gtk {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

// A reference to a GObject (GFile, GInputStream, WebKitWebView, ...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<&g_object_unref>>;

// Takes a new reference to `object`.
template <typename T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

using GCharPtr = std::unique_ptr<gchar, ReleaseWith<&g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, ReleaseWith<&g_strfreev>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<&g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<&g_error_free>>;
// The list cells only; what they point to is released separately.
using GSListPtr = std::unique_ptr<GSList, ReleaseWith<&g_slist_free>>;
using SoupHeadersPtr =
    std::unique_ptr<SoupMessageHeaders, ReleaseWith<&soup_message_headers_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<&webkit_user_script_unref>>;
using FeatureListPtr = std::unique_ptr<WebKitFeatureList, ReleaseWith<&webkit_feature_list_unref>>;
using ApplicationInfoPtr =
    std::unique_ptr<WebKitApplicationInfo, ReleaseWith<&webkit_application_info_unref>>;

// For calls that report failure through a GError** out-parameter.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  GErrorPtr take() { return GErrorPtr(std::exchange(error_, nullptr)); }
  ~ErrorSlot() {
    if (error_) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A buffer (std::string, std::vector<std::uint8_t>) handed to GBytes without
// copying; GBytes frees it when the last reference goes.
template <typename Buffer>
GBytesPtr bytes_taking(Buffer&& buffer) {
  using Owned = std::decay_t<Buffer>;
  auto owned = std::make_unique<Owned>(std::forward<Buffer>(buffer));
  const auto* data = owned->data();
  const auto size = owned->size();
  return GBytesPtr(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<Owned>(static_cast<Owned*>(p)); },
      owned.release()));
}

// User data handed to a C callback that runs exactly once and takes it back
// with `taken_from_callback`.
template <typename T>
gpointer for_callback(std::unique_ptr<T> data) {
  return data.release();
}
template <typename T>
std::unique_ptr<T> taken_from_callback(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// Runs `work` once on the main loop, from any thread.
template <typename T>
void run_on_main_loop(std::unique_ptr<T> data, void (*work)(std::unique_ptr<T>)) {
  struct Job {
    std::unique_ptr<T> data;
    void (*work)(std::unique_ptr<T>);
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto job = taken_from_callback<Job>(p);
        job->work(std::move(job->data));
        return G_SOURCE_REMOVE;
      },
      for_callback(std::make_unique<Job>(Job{std::move(data), work})), nullptr);
}

}  // namespace ornivo::shell::gtk
