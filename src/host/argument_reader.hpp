#pragma once
// Reads a command's arguments: named members of the payload object, each into
// a value of the command's own, with the byte arrays that came beside the text.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "align/align_images.hpp"
#include "align/find_differences.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::host {

// One member and where its value goes; the target's type says what is read:
// - an image: a JSON array of integers from 0 to 255 in the text, or one of
//   the byte arrays carried beside it, whose bytes are then moved out;
// - a double: any JSON number;
// - an int: a whole number (no fraction or exponent), clamped far inside an
//   int so that a range check after it still sees it out of range;
// - a string: a JSON string;
// - rectangles: an array of objects with whole numbers x, y, width and
//   height (other members are passed over), each clamped as an int is.
struct NamedField {
  std::string_view key;
  std::variant<align::EncodedImage*, double*, int*, std::string*, std::vector<align::IgnoreRect>*>
      target;
  bool required = true;  // an absent optional member leaves its target as it is
  // A syntax error met while looking for this member is named by the first
  // member, as one after the last member is: a member added to a command later
  // leaves the failure texts of malformed payloads as they were.
  bool syntax_errors_name_first = false;
};

// Reads the fields in the order given; the first one that fails gives the
// failure text ("invalid args `<key>` for command `<command>`: <reason>"),
// and a later one is then not looked at. The rest of the document is checked
// last; a text that is not JSON, or not an object, fails on the first field.
// The payload is read in place; it gains spare capacity first only when it
// has too little.
std::expected<void, std::string> read_arguments(std::string_view command, std::string& payload,
                                                std::span<shell::ByteArg> byte_args,
                                                std::span<const NamedField> fields);

// A command's arguments as its own record: Command names itself (kName), its
// record (Arguments) and the record's fields (fields(Arguments&)).
template <class Command>
std::expected<typename Command::Arguments, std::string> read_arguments_of(
    std::string& payload, std::span<shell::ByteArg> byte_args = {}) {
  typename Command::Arguments args;
  const auto fields = Command::fields(args);
  if (auto read = read_arguments(Command::kName, payload, byte_args, fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return args;
}

// The payload bytes the calling thread's reader keeps ready between calls;
// after a large payload they are given back.
std::size_t argument_reader_capacity();

}  // namespace ornivo::host
