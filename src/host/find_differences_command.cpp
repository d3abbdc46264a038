/*
 * Carries one command from its payload to a single answer, letting go of each large input once the
 * next step no longer needs it.
 */
#include "host/find_differences_command.hpp"

#include "align/find_differences.hpp"
#include "align/memory_policy.hpp"
#include "host/answer_json.hpp"
#include "host/difference_args_decoder.hpp"

namespace ornivo::host {

void run_find_differences(shell::Call& call) {
  // Runs last: the idle window gives the search's memory back.
  struct ReturnFreedMemory {
    ~ReturnFreedMemory() { align::return_freed_memory(); }
  } return_freed_memory;
  auto args = decode_difference_args(call.payload, call.byte_args);
  // Swapping with an empty temporary gives up the buffer before the search starts; clear() would
  // keep its capacity.
  std::string().swap(call.payload);
  std::vector<shell::ByteArg>().swap(call.byte_args);
  if (!args) {
    call.responder.reject(json_string(args.error()));
    return;
  }
  const auto found = align::find_differences(args->images.base, args->images.compare,
                                             args->placement, args->settings);
  // Assigning an error destroys the decoded images before the record is built.
  args = std::unexpected(std::string());
  if (!found) {
    call.responder.reject(command_error_record(found.error()));
    return;
  }
  call.responder.resolve(difference_record(*found));
}

}  // namespace ornivo::host
