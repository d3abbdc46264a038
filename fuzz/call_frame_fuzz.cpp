// The shell's call-frame decoder and its reading of answers as bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto call = ornivo::shell::decode_call_frame(text);
  if (!call && call.error().empty()) __builtin_trap();
  if (call) {
    // Each byte array's stand-in "[]" is where its offset says, in order.
    std::size_t after = 0;
    for (const auto& arg : call->byte_args) {
      if (arg.offset < after || call->payload.compare(arg.offset, 2, "[]") != 0) __builtin_trap();
      after = arg.offset + 2;
    }
  }
  if (const auto bytes = ornivo::shell::bytes_from_json_array(text)) {
    // Whatever reads as bytes is written back as the same text.
    const std::string_view raw = *bytes;
    const auto again = ornivo::shell::byte_array_json(
        {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    if (again != text) __builtin_trap();
  }
  return 0;
}
