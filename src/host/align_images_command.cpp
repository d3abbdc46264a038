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
  auto args = decode_align_args(call.payload, call.byte_args);
  // Not needed once decoded; the bytes not taken go too.
  std::string().swap(call.payload);
  std::vector<shell::ByteArg>().swap(call.byte_args);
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
  call.responder.resolve_bytes(std::move(*aligned));
}

}  // namespace ornivo::host
