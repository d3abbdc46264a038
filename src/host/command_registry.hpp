#pragma once
// The page's commands and the dispatcher that hands each call to the task
// runtime: `align_images`, the difference commands and the documents' commands.

#include <span>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "shell/window_shell.hpp"

namespace ornivo::host {

// Runs one call to its end on a worker thread and answers it. The call is
// lent, not given: the dispatcher still holds its responder when something
// escapes the command, and answers with that failure's own text.
using CommandRun = void (*)(shell::Call& call);

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  // Run where it is looked up, on the window's thread: a command that only
  // signals others (cancel_alignment) must not wait behind the work it stops.
  bool at_once = false;
};

// The fixed registry, one entry per file in commands/: `align_images`,
// `find_differences`, `refine_differences`, `forget_differences`,
// `cancel_alignment`, and the documents' `open_document`, `render_page`,
// `close_document`, `compare_documents`, `document_comparison_progress`,
// `cancel_document_comparison`.
std::span<const CommandEntry> command_registry();

// Called on the window's thread. A name that is byte for byte an entry's name
// moves the call into a new task (or, for an entry marked at_once, runs it
// here) and returns true: no waiting, no handle kept. Any other name is
// rejected here with "Command <name> not found" and returns false.
class Dispatcher {
 public:
  explicit Dispatcher(asio::thread_pool& pool,
                      std::span<const CommandEntry> registry = command_registry())
      : pool_(&pool), registry_(registry) {}

  bool dispatch(shell::Call&& call) const;
  void operator()(shell::Call call) const { dispatch(std::move(call)); }

 private:
  asio::thread_pool* pool_;
  std::span<const CommandEntry> registry_;
};

}  // namespace ornivo::host
