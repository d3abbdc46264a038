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

std::string difference_record(const align::Differences& found) {
  nlohmann::json regions = nlohmann::json::array();
  for (const align::DifferenceRegion& region : found.regions) {
    regions.push_back({{"x", region.x},
                       {"y", region.y},
                       {"width", region.width},
                       {"height", region.height},
                       {"pixels", region.pixels}});
  }
  const nlohmann::json record = {{"regions", std::move(regions)},
                                 {"changedPixels", found.changed_pixels}};
  return record.dump();
}

std::string json_string(std::string_view raw) {
  return nlohmann::json(text::to_valid_utf8(raw)).dump();
}

}  // namespace ornivo::host
