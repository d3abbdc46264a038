#pragma once
// Everything the host runs with, built once at start-up and read-only after.

#include <expected>
#include <string>

#include "host/app_configuration.hpp"
#include "host/asset_table.hpp"
#include "host/window_icon.hpp"

namespace ornivo::host {

struct ApplicationContext {
  AppConfiguration config;
  AssetTable assets;
  WindowIcon icon;
};

// Fails when the compiled-in data cannot serve a window: no entry page in the
// asset table.
std::expected<ApplicationContext, std::string> build_application_context();

}  // namespace ornivo::host
