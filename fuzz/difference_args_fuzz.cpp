// The argument reader, with the fields of `find_differences` and of
// `refine_differences`, on any payload text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/argument_reader.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/refine_differences.hpp"

namespace {

template <class Command>
void check(const std::uint8_t* data, std::size_t size) {
  std::string payload(reinterpret_cast<const char*>(data), size);
  const auto args = ornivo::host::read_arguments_of<Command>(payload);
  if (!args) {
    if (args.error().empty()) __builtin_trap();  // every refusal says why
    return;
  }
  // The engine's range checks cannot refuse what compares false both ways.
  const auto p = args->placement();
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.scale)) __builtin_trap();
  // Whole numbers come clamped far inside an int.
  constexpr int kBound = 1 << 30;
  const auto s = args->settings();
  if (s.tolerance < -kBound || s.tolerance > kBound || s.group_distance < -kBound ||
      s.group_distance > kBound) {
    __builtin_trap();
  }
  for (const auto& rect : s.ignore) {
    for (const int value : {rect.x, rect.y, rect.width, rect.height}) {
      if (value < -kBound || value > kBound) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check<ornivo::host::commands::FindDifferences>(data, size);
  check<ornivo::host::commands::RefineDifferences>(data, size);
  return 0;
}
