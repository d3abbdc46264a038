#pragma once
// Serves a request path of the app's own origin from the asset table.

#include <expected>
#include <string>
#include <string_view>

#include "host/asset_table.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::host {

// The decompressed file and its content type.
using AssetResponse = shell::ServedFile;

// path: the request's path component, still percent-encoded, without query or
// fragment. Tries "/name", "/name.html", "/name/index.html", then the entry
// page; fails ("asset not found: <name>") only when the table lacks the entry
// page. Each call decompresses into a fresh buffer; nothing is cached, and
// calls may run at once on any threads.
std::expected<AssetResponse, std::string> resolveAsset(AssetTable table, std::string_view path);

// Percent-decodes text; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace ornivo::host
