/*
 * Gathers the compiled-in configuration, assets and icon into one value, and returns an error text
 * instead when the first window's entry page is not among the assets.
 */
#include "host/application_context.hpp"

#include <algorithm>

namespace ornivo::host {

std::expected<ApplicationContext, std::string> build_application_context() {
  ApplicationContext context{
      .config = kAppConfiguration,
      .assets = embedded_asset_table(),
      .icon = embedded_window_icon(),
  };
  // Asset paths are matched with a leading slash: "index.html" is looked up as "/index.html".
  std::string entry = "/";
  entry += context.config.windows[0].entry_page;
  if (std::ranges::find(context.assets, entry, &AssetEntry::path) == context.assets.end()) {
    return std::unexpected("the embedded interface files have no " + entry);
  }
  return context;
}

}  // namespace ornivo::host
