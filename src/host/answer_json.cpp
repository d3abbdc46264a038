#include "host/answer_json.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

namespace ornivo::host {

namespace {

// Each byte's decimal digits followed by a comma, padded to four bytes so
// that every element is written with one fixed-size copy.
struct ByteText {
  std::array<char, 4> chars{};
  std::uint8_t length = 0;  // digits plus the comma
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> texts{};
  for (int value = 0; value < 256; ++value) {
    ByteText& text = texts[value];
    int n = 0;
    if (value >= 100) text.chars[n++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text.chars[n++] = static_cast<char>('0' + value / 10 % 10);
    text.chars[n++] = static_cast<char>('0' + value % 10);
    text.chars[n++] = ',';
    text.length = static_cast<std::uint8_t>(n);
  }
  return texts;
}

constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

}  // namespace

std::string write_byte_array(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "[]";
  std::size_t length = 1;  // "[" ; the last comma becomes "]"
  for (std::uint8_t byte : bytes) length += kByteTexts[byte].length;

  std::string out;
  // Three spare bytes let the last element be copied whole as well.
  out.resize(length + 3);
  char* cursor = out.data();
  *cursor++ = '[';
  for (std::uint8_t byte : bytes) {
    const ByteText& text = kByteTexts[byte];
    std::memcpy(cursor, text.chars.data(), 4);
    cursor += text.length;
  }
  cursor[-1] = ']';
  out.resize(length);
  return out;
}

std::string command_error_record(const align::CommandError& error) {
  const nlohmann::json record = {{"message", error.message}};
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ornivo::host
