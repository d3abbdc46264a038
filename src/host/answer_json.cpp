/*
 * Builds the JSON texts that answer a command. Free text passes through to_valid_utf8 first,
 * because dump throws on invalid UTF-8 by default. Byte arrays skip the JSON library and go to the
 * shell's writer.
 */
#include "host/answer_json.hpp"

#include <nlohmann/json.hpp>

#include "shell/bridge_body.hpp"
#include "text/utf8.hpp"

namespace ornivo::host {

std::string write_byte_array(std::span<const std::uint8_t> bytes) {
  return shell::byte_array_json(bytes);
}

// Texts are repaired by Ornivo's one rule before the writer sees them.
std::string command_error_record(const align::CommandError& error) {
  const nlohmann::json record = {{"message", text::to_valid_utf8(error.message)}};
  return record.dump();
}

std::string difference_record(const align::Differences& found, std::string_view pair_key) {
  nlohmann::json regions = nlohmann::json::array();
  nlohmann::json counts = nlohmann::json::object();
  // Each kind starts at 0 so that it appears in the answer even without a region, and so that the
  // increment below finds a number: get<int> on a null would throw. Two added regions give
  // "added":2 with the others at 0.
  for (const auto kind : {align::DifferenceKind::kRemoved, align::DifferenceKind::kAdded,
                          align::DifferenceKind::kChanged}) {
    counts[std::string(align::kind_name(kind))] = 0;
  }
  for (const align::DifferenceRegion& region : found.regions) {
    const std::string kind(align::kind_name(region.kind));
    regions.push_back({{"x", region.x},
                       {"y", region.y},
                       {"width", region.width},
                       {"height", region.height},
                       {"pixels", region.pixels},
                       {"kind", kind}});
    counts[kind] = counts[kind].get<int>() + 1;
  }
  nlohmann::json record = {{"regions", std::move(regions)},
                           {"changedPixels", found.changed_pixels},
                           {"counts", std::move(counts)}};
  // An empty key leaves the member out rather than writing an empty string.
  if (!pair_key.empty()) record["pairKey"] = text::to_valid_utf8(pair_key);
  return record.dump();
}

std::string json_string(std::string_view raw) {
  return nlohmann::json(text::to_valid_utf8(raw)).dump();
}

}  // namespace ornivo::host
