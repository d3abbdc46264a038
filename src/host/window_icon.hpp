#pragma once
// The window's icon: icons/32x32.png as raw pixels, converted at build time.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ornivo::host {

struct WindowIcon {
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 32;
  static constexpr std::size_t kByteCount = kWidth * kHeight * 4;
  // Rows from the top, red, green, blue, alpha; straight alpha.
  std::span<const std::uint8_t, kByteCount> rgba;
};

WindowIcon embedded_window_icon();

}  // namespace ornivo::host
