#pragma once
// The one way a command runs, on a worker thread from reading to answer:
// read the arguments, run the engine operation, write the answer.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/answer_json.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"
#include "platform/memory_policy.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::host {

// Whether Command asks to run on the window's thread (kAtOnce below).
template <class Command>
inline constexpr bool kRunsAtOnce = requires {
  requires Command::kAtOnce;
};

// Command describes one command (see commands/):
//   kName                 its name on the page, also in its failure texts;
//   Arguments, fields()   its arguments as named fields (read_arguments_of);
//   run(const Arguments&) the engine operation: an answer or a CommandError;
//   answer(Responder&, answer&&) how the answer is written to the page;
//   kAtOnce (optional)    true: runs on the window's thread (CommandEntry::at_once);
//   arguments_error(const Arguments&) (optional) a check of a value's form
//                         beyond its type: the reader's failure text, or none.
//
// The call is settled exactly once: resolved by Command::answer, rejected with
// the engine's {"message"} record, or rejected with the reader's text as a
// plain string (the engine then does not run).
template <class Command>
void run_command(shell::Call& call) {
  // Runs last, when everything below is released: the idle window gives the
  // engine's memory back (not the window's thread: it holds no engine memory).
  struct ReturnFreedMemory {
    ~ReturnFreedMemory() {
      if constexpr (!kRunsAtOnce<Command>) platform::return_freed_memory();
    }
  } return_freed_memory;
  auto args = read_arguments_of<Command>(call.payload, call.byte_args);
  // Not needed once read; the bytes not taken go too.
  std::string().swap(call.payload);
  std::vector<shell::ByteArg>().swap(call.byte_args);
  if constexpr (requires { Command::arguments_error(*args); }) {
    if (args) {
      if (std::optional<std::string> error = Command::arguments_error(*args)) {
        args = std::unexpected(std::move(*error));
      }
    }
  }
  if (!args) {
    call.responder.reject(json_string(args.error()));
    return;
  }
  auto answer = Command::run(*args);
  args = std::unexpected(std::string());  // the inputs go before the answer is written
  if (!answer) {
    call.responder.reject(command_error_record(answer.error()));
    return;
  }
  Command::answer(call.responder, std::move(*answer));
}

// The registry's entry of a command.
template <class Command>
constexpr CommandEntry command_entry() {
  return {Command::kName, &run_command<Command>, kRunsAtOnce<Command>};
}

// Runs one lent call in a task of the dispatcher. A worker must never die of
// one call: whatever escapes the command (in practice only running out of
// memory) is answered with its own text, as a plain string.
void run_answering_escapes(CommandRun run, shell::Call& call);

}  // namespace ornivo::host
