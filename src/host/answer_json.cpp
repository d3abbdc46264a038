#include "host/answer_json.hpp"

#include <nlohmann/json.hpp>

#include "shell/bridge_body.hpp"

namespace ornivo::host {

std::string write_byte_array(std::span<const std::uint8_t> bytes) {
  return shell::byte_array_json(bytes);
}

std::string command_error_record(const align::CommandError& error) {
  const nlohmann::json record = {{"message", error.message}};
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ornivo::host
