// The argument decoder of `align_images` on any payload text, and on any call
// frame as the shell splits it into text and byte arrays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/align_args_decoder.hpp"
#include "shell/bridge_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("ORN1")) {
    auto call = ornivo::shell::decode_call_frame(input);
    if (!call) return 0;
    const auto args = ornivo::host::decode_align_args(call->payload, call->byte_args);
    if (!args && args.error().empty()) __builtin_trap();
    return 0;
  }
  std::string payload(input);
  const auto args = ornivo::host::decode_align_args(payload);
  if (!args && args.error().empty()) __builtin_trap();  // every refusal says why
  return 0;
}
