/*
 * Pulls two byte arrays, base then compare, out of a JSON payload with simdjson's on-demand reader
 * and returns both images or a single failure text. The reader parses only as values are asked
 * for, so syntax errors can surface at each step and every step checks for them. Document, object
 * and values point into the payload and the parser, so neither may change while they are in use.
 * Errors met before a key is looked up are reported under the base key.
 */
#include "host/align_args_decoder.hpp"

#include <string_view>

#include <simdjson.h>

namespace ornivo::host {

namespace {

namespace ondemand = simdjson::ondemand;

constexpr std::string_view kCommand = "align_images";

std::string failure(std::string_view key, std::string_view reason) {
  std::string text;
  text.reserve(64 + reason.size());
  text.append("invalid args `").append(key).append("` for command `").append(kCommand);
  text.append("`: ").append(reason);
  return text;
}

// The key is named twice, in the frame and in the reason: "invalid args `baseImgBytes` for command
// `align_images`: command align_images missing required key baseImgBytes".
std::string missing_key(std::string_view key) {
  return failure(
      key, std::string("command ").append(kCommand).append(" missing required key ").append(key));
}

std::string not_json(std::string_view key, simdjson::error_code error) {
  return failure(key, std::string("the arguments are not valid JSON (")
                          .append(simdjson::error_message(error))
                          .append(")"));
}

std::string_view type_name(ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::array:
      return "an array";
    case ondemand::json_type::object:
      return "an object";
    case ondemand::json_type::number:
      return "a number";
    case ondemand::json_type::string:
      return "a string";
    case ondemand::json_type::boolean:
      return "a boolean";
    case ondemand::json_type::null:
      return "null";
  }
  return "an unknown value";
}

// One array of byte values into out. Integers only: a fraction or an
// exponent is refused even when the value is whole.
std::expected<void, std::string> read_bytes(ondemand::object& args, std::string_view key,
                                            align::EncodedImage& out) {
  ondemand::value value;
  // The unordered lookup wraps round to the object's start, so the two keys may come in either
  // order. Only a key that is truly absent counts as missing; other errors mean broken JSON.
  if (auto error = args.find_field_unordered(key).get(value)) {
    if (error == simdjson::NO_SUCH_FIELD) return std::unexpected(missing_key(key));
    return std::unexpected(not_json(key, error));
  }
  // The type is judged from the value's first character, so the array can still prove malformed
  // further on.
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return std::unexpected(not_json(key, error));
  if (type != ondemand::json_type::array) {
    return std::unexpected(
        failure(key, std::string("expected an array of integers from 0 to 255, found ")
                         .append(type_name(type))));
  }
  ondemand::array array;
  if (auto error = value.get_array().get(array)) return std::unexpected(not_json(key, error));

  std::size_t index = 0;
  for (auto element : array) {
    std::uint64_t byte = 0;
    // The integer read refuses -1, 2.5 and "7"; 256 passes it and is caught by the range test. For
    // [137,256] the text ends in "element 1 is not an integer from 0 to 255: 256".
    if (element.get_uint64().get(byte) != simdjson::SUCCESS || byte > 255) {
      std::string_view raw;
      std::string shown = "?";
      if (element.raw_json_token().get(raw) == simdjson::SUCCESS) {
        // raw_json_token keeps trailing blanks; show at most a short token.
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' ||
                                raw.back() == '\t')) {
          raw.remove_suffix(1);
        }
        // The cut keeps a long string element from being echoed whole in the message.
        shown.assign(raw.substr(0, 32));
      }
      return std::unexpected(failure(key, std::string("element ")
                                              .append(std::to_string(index))
                                              .append(" is not an integer from 0 to 255: ")
                                              .append(shown)));
    }
    out.push_back(static_cast<std::uint8_t>(byte));
    ++index;
  }
  return {};
}

}  // namespace

std::expected<AlignArgs, std::string> decode_align_args(std::string& payload) {
  // The shell leaves the padding the parser reads past the end; a caller that
  // did not gets it added here.
  if (payload.capacity() - payload.size() < simdjson::SIMDJSON_PADDING) {
    // Growing may move the text, so this has to happen before the parser takes pointers into it.
    payload.reserve(payload.size() + simdjson::SIMDJSON_PADDING);
  }
  // One parser per worker thread, reused: its buffers grow to the largest
  // payload seen and are not allocated again.
  thread_local ondemand::parser parser;

  constexpr std::string_view kBase = "baseImgBytes";
  constexpr std::string_view kCompare = "compareImgBytes";

  ondemand::document document;
  // The capacity is passed along so that the parser can check the padding itself. Starting here
  // also invalidates whatever this thread's parser read before.
  if (auto error =
          parser.iterate(payload.data(), payload.size(), payload.capacity()).get(document)) {
    return std::unexpected(not_json(kBase, error));
  }
  ondemand::object args;
  if (auto error = document.get_object().get(args)) {
    // A document such as [] is readable but has no members, so it is answered as a missing first
    // key.
    if (error == simdjson::INCORRECT_TYPE) return std::unexpected(missing_key(kBase));
    return std::unexpected(not_json(kBase, error));
  }

  AlignArgs decoded;
  // On failure the bytes read so far are dropped with decoded; no half-filled pair is returned.
  if (auto read = read_bytes(args, kBase, decoded.base); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto read = read_bytes(args, kCompare, decoded.compare); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return decoded;
}

}  // namespace ornivo::host
