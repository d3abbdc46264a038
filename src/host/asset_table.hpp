#pragma once
// The interface build's files, compiled into the executable as brotli streams.

#include <cstdint>
#include <span>
#include <string_view>

namespace ornivo::host {

struct AssetEntry {
  std::string_view path;               // absolute request path, e.g. "/index.html"
  std::span<const std::uint8_t> data;  // the file as one brotli stream
};

// A handful of files: a lookup is one pass of exact comparisons.
using AssetTable = std::span<const AssetEntry>;

// The table made at build time from the interface build's output folder.
AssetTable embedded_asset_table();

}  // namespace ornivo::host
