#include "host/command_registry.hpp"

#include <array>
#include <exception>
#include <utility>

#include <asio/post.hpp>

#include "host/align_images_command.hpp"
#include "host/answer_json.hpp"
#include "host/find_differences_command.hpp"

namespace ornivo::host {

namespace {

constexpr std::array<CommandEntry, 2> kRegistry{{
    {"align_images", &run_align_images},
    {"find_differences", &run_find_differences},
}};

}  // namespace

std::span<const CommandEntry> command_registry() {
  return kRegistry;
}

bool Dispatcher::dispatch(shell::Call&& call) const {
  for (const CommandEntry& entry : registry_) {
    if (entry.name != call.command) continue;
    asio::post(*pool_, [run = entry.run, call = std::move(call)]() mutable {
      // A worker must never die of one call: whatever escapes the command
      // (in practice only running out of memory) still answers the page.
      try {
        run(call);
      } catch (const std::exception& error) {
        call.responder.reject(json_string(error.what()));
      } catch (...) {
        call.responder.reject(json_string("the command failed unexpectedly"));
      }
    });
    return true;
  }
  call.responder.reject(json_string("Command " + call.command + " not found"));
  return false;
}

}  // namespace ornivo::host
