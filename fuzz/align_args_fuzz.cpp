// The argument decoder of `align_images` on any payload text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/align_args_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string payload(reinterpret_cast<const char*>(data), size);
  const auto args = ornivo::host::decode_align_args(payload);
  if (!args && args.error().empty()) __builtin_trap();  // every refusal says why
  return 0;
}
