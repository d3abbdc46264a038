#pragma once
// How page calls travel between the injected page script and the shell: the
// page posts a compact binary frame (the command name, the argument JSON with
// its byte arrays cut out, and those arrays as raw bytes); the shell hands the
// arrays to the command as bytes, with an empty array standing in for each in
// the argument text. A success value that is a byte array goes back to the
// page as raw bytes. No GTK, GLib or WebKit here.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell.hpp"

namespace ornivo::shell {

struct DecodedCall {
  std::string command;
  // JSON text; its buffer keeps at least kPayloadPadding spare bytes.
  std::string payload;
  std::vector<ByteArg> byte_args;
};

// Frame, all integers unsigned 32-bit little-endian:
//   the magic (protocol::kFrameMagic), name length, array count n,
//   n + 1 text piece lengths, n array lengths,
//   then the name, and text piece 0, array 0, text piece 1, ..., text piece n.
// The payload is piece 0, "[]", piece 1, and so on; byte_args[i] holds array i
// and the offset of its "[]".
std::expected<DecodedCall, std::string> decode_call_frame(std::string_view frame);

// The argument JSON with every byte array written back in as a JSON array of
// its values: what the page's arguments read as, all in text.
std::string arguments_json(std::string_view payload, std::span<const ByteArg> byte_args);

// The frame the page script posts (the other half of decode_call_frame, for
// tests and benchmarks): `pieces` holds one text piece more than `arrays`.
std::string encode_call_frame(std::string_view command, std::span<const std::string_view> pieces,
                              std::span<const std::string_view> arrays);

// `bytes` as a compact JSON array, "[137,80,78]", no blanks.
std::string byte_array_json(std::span<const std::uint8_t> bytes);

// The bytes of `json` when it is a non-empty compact JSON array of integers
// 0..255 written canonically (no blanks, no leading zeros); otherwise nothing.
std::optional<std::string> bytes_from_json_array(std::string_view json);

// `text` as a JSON string literal, repaired by text::to_valid_utf8 first.
std::string json_string_literal(std::string_view text);

}  // namespace ornivo::shell
