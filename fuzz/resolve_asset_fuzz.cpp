// resolveAsset on any request path, and on a table whose entry page is any
// bytes (a stream that is not brotli, or one that expands without end).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/asset_table.hpp"
#include "host/resolve_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto served = ornivo::host::resolveAsset(ornivo::host::embedded_asset_table(), path);
  if (!served) __builtin_trap();  // the entry page is always there

  const ornivo::host::AssetEntry broken[] = {{"/index.html", {data, size}}};
  const auto from_broken = ornivo::host::resolveAsset(broken, "/");
  if (!from_broken && from_broken.error().empty()) __builtin_trap();
  return 0;
}
