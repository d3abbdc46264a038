#pragma once
// The application's fixed identity and its one window, settled at build time.

#include <array>
#include <string_view>

#include "host/identity.hpp"

namespace ornivo::host {

// Sizes in logical pixels; the inner size is the client area the webview fills.
struct WindowSettings {
  std::string_view label;
  std::string_view title;
  int inner_width = 0;
  int inner_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  std::string_view entry_page;
};

// No content-security policy, in the release and the test build alike: the
// entry page is served exactly as stored, so there is no field for one.
struct AppConfiguration {
  std::string_view product_name;
  std::string_view version;     // major.minor.patch
  std::string_view identifier;  // reverse-domain identity towards the system
  std::array<WindowSettings, 1> windows;
};

inline constexpr AppConfiguration kAppConfiguration{
    .product_name = "Ornivo",
    .version = kVersion,
    .identifier = kApplicationId,
    .windows = {{{
        .label = "main",
        .title = "Ornivo",
        .inner_width = 900,
        .inner_height = 720,
        .entry_page = "index.html",
    }}},
};

}  // namespace ornivo::host
