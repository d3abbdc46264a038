#include "host/argument_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <simdjson.h>

namespace ornivo::host {

namespace {

namespace ondemand = simdjson::ondemand;

// The failure texts of one command's arguments.
struct Failures {
  std::string_view command;

  std::string failure(std::string_view key, std::string_view reason) const {
    std::string text;
    text.reserve(64 + reason.size());
    text.append("invalid args `").append(key).append("` for command `").append(command);
    text.append("`: ").append(reason);
    return text;
  }

  std::string missing_key(std::string_view key) const {
    return failure(
        key, std::string("command ").append(command).append(" missing required key ").append(key));
  }

  std::string not_json(std::string_view key, simdjson::error_code error) const {
    return failure(key, std::string("the arguments are not valid JSON (")
                            .append(simdjson::error_message(error))
                            .append(")"));
  }
};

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

// At most max_bytes of text, never ending inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The on-demand reader only looks at what it is asked for. After the last
// field the rest of the object and of the text is stepped through too, so that
// garbage after an array, a missing comma or brace, or a second document is
// refused rather than half read. Stepping on from where the last field ended
// costs nothing measurable; walking the whole object again (which would also
// look inside the members that are not used) added 10-25 % to the reading of
// a 10 MB pair, so the insides of unused members are only balanced, not read.
simdjson::error_code check_rest_of_document(ondemand::document& document, ondemand::object& args) {
  // A forward search for a name no member has walks to the object's end.
  const auto search = args.find_field("\x01").error();
  if (search != simdjson::NO_SUCH_FIELD)
    return search == simdjson::SUCCESS ? simdjson::TAPE_ERROR : search;
  // Past the object's end there is nothing left to point at.
  return document.current_location().error() == simdjson::OUT_OF_BOUNDS
             ? simdjson::SUCCESS
             : simdjson::TRAILING_CONTENT;
}

// A whole number, clamped far outside every range the commands accept and
// well inside an int; false for anything else (a fraction, an exponent, a
// string). Asked for as an integer so that 1e400 or 2.5 is refused rather
// than rounded.
bool read_whole(ondemand::value& value, int& out) {
  std::int64_t whole = 0;
  if (value.get_int64().get(whole) != simdjson::SUCCESS) return false;
  out = static_cast<int>(std::clamp<std::int64_t>(whole, -(1LL << 30), 1LL << 30));
  return true;
}

// The byte arrays that came beside the text, and where the text begins: an
// array whose "[" sits at a byte argument's offset is that argument.
struct ByteArgs {
  std::span<shell::ByteArg> args;
  const char* text = nullptr;

  shell::ByteArg* at(const char* token) const {
    if (args.empty() || token < text) return nullptr;
    const auto offset = static_cast<std::size_t>(token - text);
    for (shell::ByteArg& arg : args) {
      if (arg.offset == offset) return &arg;
    }
    return nullptr;
  }
};

// One field's reading: the member's value, of the kind its target asks for.
// Reads a value through to its end, whatever it holds; the first error met.
simdjson::error_code walk(ondemand::value value) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case ondemand::json_type::array: {
      ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto element : array) {
        ondemand::value inner;
        if (auto error = element.get(inner)) return error;
        if (auto error = walk(inner)) return error;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::object: {
      ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      for (auto field : object) {
        std::string_view name;
        if (auto error = field.unescaped_key().get(name)) return error;
        ondemand::value inner;
        if (auto error = field.value().get(inner)) return error;
        if (auto error = walk(inner)) return error;
      }
      return simdjson::SUCCESS;
    }
    case ondemand::json_type::number:
      return value.get_double().error();
    case ondemand::json_type::string:
      return value.get_string().error();
    case ondemand::json_type::boolean:
      return value.get_bool().error();
    case ondemand::json_type::null:
      break;
  }
  bool null = false;
  if (auto error = value.is_null().get(null)) return error;
  return null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
}

struct FieldReader {
  const Failures& failures;
  const ByteArgs& carried;
  std::string_view key;
  ondemand::value& value;

  // An array of byte values: the bytes the shell carried beside the text, or
  // an array written in the text. Integers only: a fraction or an exponent is
  // refused even when the value is whole.
  std::expected<void, std::string> operator()(align::EncodedImage* out) const {
    ondemand::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(failures.not_json(key, error));
    if (type != ondemand::json_type::array) {
      return std::unexpected(
          failures.failure(key, std::string("expected an array of integers from 0 to 255, found ")
                                    .append(type_name(type))));
    }
    if (shell::ByteArg* arg = carried.at(value.raw_json_token().data())) {
      // Taken, not copied; the stand-in "[]" is skipped by the next lookup.
      *out = std::move(arg->bytes);
      arg->bytes = {};
      return {};
    }
    ondemand::array array;
    if (auto error = value.get_array().get(array)) {
      return std::unexpected(failures.not_json(key, error));
    }
    std::size_t index = 0;
    for (auto element : array) {
      std::uint64_t byte = 0;
      if (element.get_uint64().get(byte) != simdjson::SUCCESS || byte > 255) {
        std::string_view raw;
        std::string shown = "?";
        if (element.raw_json_token().get(raw) == simdjson::SUCCESS) {
          // raw_json_token keeps trailing blanks; show at most a short token.
          while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' ||
                                  raw.back() == '\t')) {
            raw.remove_suffix(1);
          }
          shown.assign(utf8_prefix(raw, 32));
        }
        return std::unexpected(
            failures.failure(key, std::string("element ")
                                      .append(std::to_string(index))
                                      .append(" is not an integer from 0 to 255: ")
                                      .append(shown)));
      }
      out->push_back(static_cast<std::uint8_t>(byte));
      ++index;
    }
    return {};
  }

  std::expected<void, std::string> operator()(double* out) const {
    if (auto is_number = number(); !is_number) return is_number;
    if (auto error = value.get_double().get(*out)) {
      return std::unexpected(failures.failure(
          key,
          std::string("expected a number (").append(simdjson::error_message(error)).append(")")));
    }
    return {};
  }

  std::expected<void, std::string> operator()(int* out) const {
    if (auto is_number = number(); !is_number) return is_number;
    if (!read_whole(value, *out)) {
      return std::unexpected(failures.failure(key, "expected a whole number"));
    }
    return {};
  }

  std::expected<void, std::string> operator()(std::string* out) const {
    ondemand::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(failures.not_json(key, error));
    std::string_view text;
    if (type != ondemand::json_type::string) {
      return std::unexpected(
          failures.failure(key, std::string("expected a string, found ").append(type_name(type))));
    }
    if (auto error = value.get_string().get(text)) {
      return std::unexpected(failures.not_json(key, error));
    }
    out->assign(text);
    return {};
  }

  // Every rectangle is read whatever its values: whether they lie in the
  // image, and how many there may be, is the engine's to say.
  std::expected<void, std::string> operator()(std::vector<align::IgnoreRect>* out) const {
    ondemand::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(failures.not_json(key, error));
    if (type != ondemand::json_type::array) {
      return std::unexpected(failures.failure(
          key, std::string("expected an array of rectangles {x, y, width, height}, found ")
                   .append(type_name(type))));
    }
    ondemand::array array;
    if (auto error = value.get_array().get(array)) {
      return std::unexpected(failures.not_json(key, error));
    }
    std::size_t index = 0;
    for (auto element : array) {
      const auto at = [index] { return "element " + std::to_string(index); };
      ondemand::object rect;
      if (auto error = element.get_object().get(rect)) {
        if (error != simdjson::INCORRECT_TYPE)
          return std::unexpected(failures.not_json(key, error));
        return std::unexpected(
            failures.failure(key, at() + " is not a rectangle {x, y, width, height}"));
      }
      align::IgnoreRect& read = out->emplace_back();
      // Every member is walked in order, so that a malformed one is met as
      // an error here rather than skipped over later.
      const std::array<std::pair<std::string_view, int*>, 4> members = {
          {{"x", &read.x}, {"y", &read.y}, {"width", &read.width}, {"height", &read.height}}};
      std::array<bool, 4> seen{};
      for (auto field : rect) {
        std::string_view name;
        if (auto error = field.unescaped_key().get(name)) {
          return std::unexpected(failures.not_json(key, error));
        }
        ondemand::value member;
        if (auto error = field.value().get(member)) {
          return std::unexpected(failures.not_json(key, error));
        }
        const auto m = static_cast<std::size_t>(
            std::find_if(members.begin(), members.end(),
                         [&](const auto& wanted) { return wanted.first == name; }) -
            members.begin());
        if (m == members.size()) {
          // Passed over, but read through: a value skipped unread is never
          // checked, and the reader must not step over one that is not JSON.
          if (auto error = walk(member)) return std::unexpected(failures.not_json(key, error));
          continue;
        }
        if (!read_whole(member, *members[m].second)) {
          return std::unexpected(
              failures.failure(key, at() + ": `" + std::string(name) + "` is not a whole number"));
        }
        seen[m] = true;
      }
      for (std::size_t m = 0; m < members.size(); ++m) {
        if (!seen[m]) {
          return std::unexpected(
              failures.failure(key, at() + ": `" + std::string(members[m].first) + "` is missing"));
        }
      }
      ++index;
    }
    return {};
  }

  std::expected<void, std::string> number() const {
    ondemand::json_type type;
    if (auto error = value.type().get(type)) return std::unexpected(failures.not_json(key, error));
    if (type != ondemand::json_type::number) {
      return std::unexpected(
          failures.failure(key, std::string("expected a number, found ").append(type_name(type))));
    }
    return {};
  }
};

std::expected<void, std::string> read_field(ondemand::object& args, const NamedField& field,
                                            std::string_view first, const Failures& failures,
                                            const ByteArgs& carried) {
  ondemand::value value;
  if (auto error = args.find_field_unordered(field.key).get(value)) {
    if (error != simdjson::NO_SUCH_FIELD) {
      return std::unexpected(
          failures.not_json(field.syntax_errors_name_first ? first : field.key, error));
    }
    if (field.required) return std::unexpected(failures.missing_key(field.key));
    return {};
  }
  return std::visit(FieldReader{failures, carried, field.key, value}, field.target);
}

// One parser per worker thread, reused: small payloads find its buffers ready.
ondemand::parser& thread_parser() {
  thread_local ondemand::parser parser;
  return parser;
}

// The buffers of a large payload (several times its size) are given back
// after the call instead of being kept by every worker for ever.
constexpr std::size_t kKeptParserCapacity = std::size_t{16} << 20;

struct ReleaseLargeBuffers {
  ondemand::parser& parser;
  ~ReleaseLargeBuffers() {
    if (parser.capacity() > kKeptParserCapacity) parser = ondemand::parser();
  }
};

}  // namespace

std::size_t argument_reader_capacity() {
  return thread_parser().capacity();
}

std::expected<void, std::string> read_arguments(std::string_view command, std::string& payload,
                                                std::span<shell::ByteArg> byte_args,
                                                std::span<const NamedField> fields) {
  const Failures failures{command};
  // A text that is no object of members fails on the first member looked for.
  const std::string_view first = fields.empty() ? std::string_view() : fields.front().key;

  // The shell leaves the padding the parser reads past the end; a caller that
  // did not gets it added here.
  if (payload.capacity() - payload.size() < simdjson::SIMDJSON_PADDING) {
    payload.reserve(payload.size() + simdjson::SIMDJSON_PADDING);
  }
  ondemand::parser& parser = thread_parser();
  // Declared before the document, so it runs after the document is gone.
  const ReleaseLargeBuffers release_after_call{parser};

  ondemand::document document;
  if (auto error =
          parser.iterate(payload.data(), payload.size(), payload.capacity()).get(document)) {
    return std::unexpected(failures.not_json(first, error));
  }
  ondemand::object args;
  if (auto error = document.get_object().get(args)) {
    if (error == simdjson::INCORRECT_TYPE) return std::unexpected(failures.missing_key(first));
    return std::unexpected(failures.not_json(first, error));
  }

  const ByteArgs carried{byte_args, payload.data()};
  for (const NamedField& field : fields) {
    if (auto read = read_field(args, field, first, failures, carried); !read) return read;
  }
  if (auto error = check_rest_of_document(document, args)) {
    return std::unexpected(failures.not_json(first, error));
  }
  return {};
}

}  // namespace ornivo::host
