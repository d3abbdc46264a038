// The argument reader, with the fields of `align_images`, on any payload text,
// and on any call frame as the shell splits it into text and byte arrays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/argument_reader.hpp"
#include "host/commands/align_images.hpp"
#include "shell/bridge_body.hpp"

using ornivo::host::read_arguments_of;
using ornivo::host::commands::AlignImages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("ORN1")) {
    auto call = ornivo::shell::decode_call_frame(input);
    if (!call) return 0;
    const auto args = read_arguments_of<AlignImages>(call->payload, call->byte_args);
    if (!args && args.error().empty()) __builtin_trap();
    return 0;
  }
  std::string payload(input);
  const auto args = read_arguments_of<AlignImages>(payload);
  if (!args && args.error().empty()) __builtin_trap();  // every refusal says why
  return 0;
}
