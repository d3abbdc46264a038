#pragma once
// A page call whose answers are recorded, for checking what a command sends
// back and how often.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_body.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::testing {

struct Settlement {
  bool ok = false;
  std::string json;  // a byte answer too, written as a JSON array
  bool as_bytes = false;
};

class CallRecorder {
 public:
  // A call with a padded payload, as the shell delivers it; byte arrays
  // carried beside it stand at their offsets as "[]".
  shell::Call make_call(std::string command, std::string_view payload,
                        std::vector<shell::ByteArg> byte_args = {}) {
    shell::Call call;
    call.byte_args = std::move(byte_args);
    call.command = std::move(command);
    call.payload.reserve(payload.size() + shell::kPayloadPadding);
    call.payload.assign(payload);
    call.window_label = "main";
    call.responder = shell::Responder(std::make_unique<Sink>(log_));
    return call;
  }

  std::vector<Settlement> settlements() const {
    std::lock_guard lock(log_->mutex);
    return log_->entries;
  }

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<Settlement> entries;
  };
  struct Sink final : shell::Responder::Sink {
    explicit Sink(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void settle(bool ok, std::string json) override {
      std::lock_guard lock(log->mutex);
      log->entries.push_back({ok, std::move(json)});
    }
    void settle_bytes(std::vector<std::uint8_t> bytes) override {
      std::string json = shell::byte_array_json(bytes);
      std::lock_guard lock(log->mutex);
      log->entries.push_back({true, std::move(json), true});
    }
    std::shared_ptr<Log> log;
  };

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace ornivo::testing
