#pragma once
// The window shell: one native window holding the system webview, the app's
// own origin served from memory, and page calls delivered to one command
// handler. This header is all the host sees; GTK, GLib and WebKit stay in the
// backend file(s) of this directory.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ornivo::shell {

// How the shell creates the one window.
struct WindowOptions {
  std::string label;    // "main"
  std::string title;    // "Ornivo"
  int inner_width = 0;  // logical pixels of the client area
  int inner_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;      // shown when created
  bool focus = true;        // takes the keyboard focus when shown
  bool decorations = true;  // the system's frame and title bar
  std::string entry_page;   // "index.html", loaded from the app's own origin
};

// Raw straight-alpha RGBA, rows from the top.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// One file served to the page from the app's own origin.
struct ServedFile {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Request path (the path component of the address, without query or
// fragment, still percent-encoded) to the file to serve, or a failure text.
// May be called on any thread.
using AssetResolver = std::function<std::expected<ServedFile, std::string>(std::string_view path)>;

// Settles one pending page call. Move-only; resolve or reject at most once,
// from any thread; the shell carries the answer to the page on its main loop.
// A responder destroyed unanswered rejects the call, so every call is
// answered exactly once.
class Responder {
 public:
  // The shell's side of a responder: receives the one answer.
  struct Sink {
    virtual ~Sink() = default;
    // ok = true resolves, false rejects; json is the value as JSON text.
    virtual void settle(bool ok, std::string json) = 0;
    // Resolves with a byte array. A sink that cannot carry bytes as they are
    // receives them as a JSON array of their values.
    virtual void settle_bytes(std::vector<std::uint8_t> bytes);
  };

  Responder() = default;
  explicit Responder(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { abandon(); }

  // The value is JSON text (an array, an object, a string literal, ...).
  void resolve(std::string json) { settle(true, std::move(json)); }
  void reject(std::string json) { settle(false, std::move(json)); }
  // The page receives the bytes as a Uint8Array, never as text.
  void resolve_bytes(std::vector<std::uint8_t> bytes) {
    if (auto sink = std::move(sink_)) sink->settle_bytes(std::move(bytes));
  }
  bool answered() const { return !sink_; }

 private:
  void settle(bool ok, std::string json) {
    if (auto sink = std::move(sink_)) sink->settle(ok, std::move(json));
  }
  void abandon() { settle(false, "\"the call was dropped without an answer\""); }

  std::unique_ptr<Sink> sink_;
};

// A byte array the page passed as bytes (a Uint8Array). It travels beside the
// argument text, which holds an empty array "[]" at `offset` in its place.
struct ByteArg {
  std::size_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// One call from the page: window.ornivo.invoke(command, args).
struct Call {
  std::string command;
  // The argument value as JSON text. Its buffer has at least kPayloadPadding
  // bytes of spare capacity past size(), so a SIMD parser can read it in place.
  std::string payload;
  // The byte arrays cut out of the payload, in the order of their offsets.
  std::vector<ByteArg> byte_args;
  std::string window_label;
  Responder responder;
};
inline constexpr std::size_t kPayloadPadding = 64;

// Called on the main thread with every page call; it owns the call from then
// on and answers it (an unknown command too, rejected where it is looked up).
using CommandHandler = std::function<void(Call)>;

struct ShellConfig {
  // The application's name towards the system (task lists, window menus).
  std::string application_name;
  // Its identity towards the desktop ("com.ornivo.app"): the application's
  // id and the window's class, matched to the desktop entry of that name.
  std::string application_id;
  WindowOptions window;
  IconPixels icon;
  AssetResolver resolve_asset;
  CommandHandler handle_command;
  // Only the test build (ornivo-automation) lets WebDriver drive the view.
  bool allow_automation = false;
};

// Creates the window and runs the event loop until the window is closed.
// Returns when the application has exited normally, or a failure text when
// the shell cannot start (no display, no webview, ...).
std::expected<void, std::string> run_application(ShellConfig config);

}  // namespace ornivo::shell
