#include "host/align_images_command.hpp"

#include <utility>

#include "align/align_images.hpp"
#include "align/memory_policy.hpp"
#include "host/align_args_decoder.hpp"
#include "host/answer_json.hpp"

namespace ornivo::host {

void run_align_images(shell::Call& call) {
  // Runs last, when everything below is released: the idle window gives the
  // alignment's memory back.
  struct ReturnFreedMemory {
    ~ReturnFreedMemory() { align::return_freed_memory(); }
  } return_freed_memory;
  auto args = decode_align_args(call.payload);
  // The payload text is the largest thing the call holds; it is not needed
  // once decoded.
  std::string().swap(call.payload);
  if (!args) {
    call.responder.reject(json_string(args.error()));
    return;
  }

  auto aligned = align::align_images(args->base, args->compare);
  args = std::unexpected(std::string());  // release both inputs before answering
  if (!aligned) {
    call.responder.reject(command_error_record(aligned.error()));
    return;
  }
  std::string answer = write_byte_array(*aligned);
  aligned = std::unexpected(align::CommandError{});
  call.responder.resolve(std::move(answer));
}

}  // namespace ornivo::host
