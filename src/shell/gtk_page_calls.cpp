// Page calls: the call frame is read from the request body without blocking
// the main loop, split into the argument text and its byte arrays on a worker
// thread, handed to
// the command handler on the main thread, and answered from any thread.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge_body.hpp"
#include "bridge_protocol.hpp"
#include "gtk_shell.hpp"

namespace ornivo::shell::gtk {
namespace {

struct Answer {
  GObjectPtr<WebKitURISchemeRequest> request;
  bool ok = false;
  bool as_bytes = false;
  std::string body;                 // JSON text, or bytes read out of a JSON array
  std::vector<std::uint8_t> bytes;  // bytes the command answered as bytes
};

void deliver_answer(std::unique_ptr<Answer> answer) {
  const char* type = answer->as_bytes ? "application/octet-stream" : "application/json";
  GBytesPtr body = answer->bytes.empty() ? bytes_taking(std::move(answer->body))
                                         : bytes_taking(std::move(answer->bytes));
  finish_with_bytes(
      answer->request.get(), std::move(body), type,
      {{protocol::kOutcomeHeader, answer->ok ? protocol::kResolved : protocol::kRejected},
       {protocol::kFormHeader, answer->as_bytes ? protocol::kBytesForm : protocol::kJsonForm}});
}

// Carries the one answer of a call to the main loop, from whichever thread.
class CallSink final : public Responder::Sink {
 public:
  explicit CallSink(GObjectPtr<WebKitURISchemeRequest> request) : request_(std::move(request)) {}
  ~CallSink() override {
    if (request_) post(false, json_string_literal("the call was dropped without an answer"));
  }
  void settle(bool ok, std::string json) override {
    if (request_) post(ok, std::move(json));
  }
  void settle_bytes(std::vector<std::uint8_t> bytes) override {
    if (!request_) return;
    // The page reads an empty answer as JSON "[]", as it always has.
    if (bytes.empty()) {
      post(true, "[]");
      return;
    }
    auto answer = std::make_unique<Answer>();
    answer->request = std::move(request_);
    answer->ok = true;
    answer->as_bytes = true;
    answer->bytes = std::move(bytes);
    run_on_main_loop(std::move(answer), &deliver_answer);
  }

 private:
  void post(bool ok, std::string json) {
    auto answer = std::make_unique<Answer>();
    answer->request = std::move(request_);
    answer->ok = ok;
    // Done here, on the answering thread, to keep the main loop free.
    if (ok) {
      if (auto bytes = bytes_from_json_array(json)) {
        answer->as_bytes = true;
        json = std::move(*bytes);
      }
    }
    answer->body = std::move(json);
    run_on_main_loop(std::move(answer), &deliver_answer);
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
};

void hand_over(Shell& shell, GObjectPtr<WebKitURISchemeRequest> request,
               std::expected<DecodedCall, std::string> decoded) {
  Responder responder(std::make_unique<CallSink>(std::move(request)));
  if (!decoded) {
    responder.reject(json_string_literal(decoded.error()));
    return;
  }
  shell.config.handle_command(Call{std::move(decoded->command), std::move(decoded->payload),
                                   std::move(decoded->byte_args), shell.config.window.label,
                                   std::move(responder)});
}

// One call on its way: its body as read so far, then the decoded call.
struct PendingCall {
  Shell* shell;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  // Grown with what arrives; never filled ahead of the data, so memory is
  // only taken for bytes the page actually sent.
  std::unique_ptr<char[]> frame;
  std::size_t capacity = 0;
  std::size_t filled = 0;
  std::expected<DecodedCall, std::string> decoded = std::unexpected(std::string());
};

// A frame carries images of tens of MB: it is split up on a worker thread, and only the finished
// call comes back to the window's thread.
void decode_then_hand_over(std::unique_ptr<PendingCall> call) {
  call->stream.reset();
  // The worker borrows the call; the callback, run on the main loop once the
  // worker is done, owns it.
  PendingCall* lent = call.get();
  GObjectPtr<GTask> task(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        auto done = taken_from_callback<PendingCall>(data);
        hand_over(*done->shell, std::move(done->request), std::move(done->decoded));
      },
      for_callback(std::move(call))));
  g_task_set_task_data(task.get(), lent, nullptr);
  g_task_run_in_thread(task.get(), [](GTask*, gpointer, gpointer data, GCancellable*) {
    auto* running = static_cast<PendingCall*>(data);
    running->decoded = decode_call_frame({running->frame.get(), running->filled});
    running->frame.reset();
  });
}

constexpr std::size_t kBodyChunk = 1 << 20;

void read_more(std::unique_ptr<PendingCall> call);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = taken_from_callback<PendingCall>(data);
  ErrorSlot error;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  if (n < 0) {
    finish_with_error(call->request.get(), error.take());
    return;
  }
  if (n == 0) {
    decode_then_hand_over(std::move(call));
    return;
  }
  call->filled += static_cast<std::size_t>(n);
  read_more(std::move(call));
}

// The page script announces a call frame's length, so that its body is read
// into one buffer of the right size rather than one that doubles as it fills.
// Only a hint, and an untrusted one: it sizes the first buffer up to a bound,
// and that buffer is not touched (so takes no memory) beyond what arrives.
std::size_t first_body_buffer_size(WebKitURISchemeRequest* request) {
  // A pair of 64 MB images; larger frames grow from there.
  constexpr std::uint64_t kLargestHint = std::uint64_t{256} << 20;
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

void grow_to(PendingCall& call, std::size_t capacity) {
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (call.filled > 0) std::memcpy(larger.get(), call.frame.get(), call.filled);
  call.frame = std::move(larger);
  call.capacity = capacity;
}

void read_more(std::unique_ptr<PendingCall> call) {
  if (call->capacity - call->filled < kBodyChunk / 4) {
    grow_to(*call, std::max(call->capacity * 2, kBodyChunk));
  }
  GInputStream* stream = call->stream.get();
  char* into = call->frame.get() + call->filled;
  const std::size_t room = call->capacity - call->filled;
  g_input_stream_read_async(stream, into, room, G_PRIORITY_DEFAULT, nullptr, on_body_read,
                            for_callback(std::move(call)));
}

}  // namespace

void take_page_call(Shell& shell, WebKitURISchemeRequest* request) {
  auto call = std::make_unique<PendingCall>();
  call->shell = &shell;
  call->request = ref_object(request);
  call->stream.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!call->stream) {
    hand_over(shell, std::move(call->request), decode_call_frame({}));
    return;
  }
  grow_to(*call, first_body_buffer_size(request));
  read_more(std::move(call));
}

}  // namespace ornivo::shell::gtk
