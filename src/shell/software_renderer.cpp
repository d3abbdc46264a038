#include "software_renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ornivo::shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // An empty name tells nothing about a GPU: treat it as none.
  if (lower.empty()) return true;
  constexpr std::array kSoftware{"llvmpipe",    "softpipe",
                                 "swrast",      "software rasterizer",
                                 "swiftshader", "microsoft basic render"};
  return std::ranges::any_of(
      kSoftware, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace ornivo::shell
