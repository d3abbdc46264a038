// The answer writers: byte arrays, error records and string literals.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/answer_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Each answer is JSON that a strict parser reads back.
  const auto array = nlohmann::json::parse(ornivo::host::write_byte_array(bytes));
  if (!array.is_array() || array.size() != size) __builtin_trap();
  for (std::size_t i = 0; i < size; ++i) {
    if (array[i].get<int>() != data[i]) __builtin_trap();
  }
  const auto record = nlohmann::json::parse(
      ornivo::host::command_error_record(ornivo::align::CommandError{std::string(text)}));
  if (!record.is_object() || !record.contains("message")) __builtin_trap();
  const auto literal = nlohmann::json::parse(ornivo::host::json_string(text));
  if (!literal.is_string()) __builtin_trap();
  return 0;
}
