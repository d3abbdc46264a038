/*
 * Converts page calls between their binary frame and JSON text, and byte arrays between raw values
 * and decimal text. decode_call_frame checks the lengths before it copies, then builds a payload
 * in which "[]" marks the place of each array; arguments_json uses the recorded offsets to put the
 * values back. arguments_json and settle_bytes share byte_array_json, which writes through a table
 * built at compile time. No state is kept between calls.
 */
#include "bridge_body.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "bridge_protocol.hpp"
#include "text/utf8.hpp"
#include "window_shell.hpp"

namespace ornivo::shell {
namespace {

struct ByteText {
  char text[4];         // the decimal digits followed by a comma
  std::uint8_t length;  // digits only
};

// Unused places hold commas, so 7 becomes "7,,," with length 1, and 255 becomes "255," with length
// 3.
constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ByteText& t = table[v];
    int n = 0;
    if (v >= 100) t.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.text[n++] = static_cast<char>('0' + v / 10 % 10);
    t.text[n++] = static_cast<char>('0' + v % 10);
    t.length = static_cast<std::uint8_t>(n);
    for (; n < 4; ++n) t.text[n] = ',';
  }
  return table;
}
constexpr auto kByteTexts = make_byte_texts();

// The caller must have checked that four bytes exist at `at`. Going through unsigned char keeps
// bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t read_u32(std::string_view frame, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Writes the values as "[v,v,...]" at out, which has room for 4 characters
// per value and 2 more.
char* write_byte_array(char* out, const unsigned char* bytes, std::size_t count) {
  *out++ = '[';
  for (std::size_t i = 0; i < count; ++i) {
    const ByteText& t = kByteTexts[bytes[i]];
    std::memcpy(out, t.text, 4);  // digits plus commas; the extra ones are overwritten next
    out += t.length;
    *out++ = ',';
  }
  // Steps back over the last comma so the bracket replaces it; an empty input has none, and
  // stepping back would lose the opening bracket.
  if (count > 0) --out;
  *out++ = ']';
  return out;
}

}  // namespace

std::expected<DecodedCall, std::string> decode_call_frame(std::string_view frame) {
  const auto malformed = std::unexpected<std::string>("malformed call frame");
  if (frame.size() < 12 || !frame.starts_with(protocol::kFrameMagic)) return malformed;
  // Held in 64 bits so that the sums and products below cannot wrap on 32-bit values near their
  // maximum.
  const std::uint64_t name_length = read_u32(frame, 4);
  const std::uint64_t arrays = read_u32(frame, 8);
  const std::uint64_t header = 12 + 4 * (2 * arrays + 1);
  // Must pass before the vectors are sized and the length tables read, since both depend on the
  // claimed array count.
  if (arrays > frame.size() || header > frame.size()) return malformed;

  std::vector<std::uint32_t> piece_lengths(arrays + 1);
  std::vector<std::uint32_t> array_lengths(arrays);
  std::uint64_t total = header + name_length;
  std::uint64_t payload_size = 2 * arrays;  // "[]" for each array
  for (std::uint64_t i = 0; i <= arrays; ++i) {
    piece_lengths[i] = read_u32(frame, 12 + 4 * i);
    total += piece_lengths[i];
    payload_size += piece_lengths[i];
  }
  for (std::uint64_t i = 0; i < arrays; ++i) {
    array_lengths[i] = read_u32(frame, 12 + 4 * (arrays + 1 + i));
    total += array_lengths[i];
  }
  // An exact match means every piece and array lies inside the frame, so the copies below need no
  // checks of their own; trailing bytes are refused too.
  if (total != frame.size()) return malformed;

  DecodedCall call;
  std::size_t at = header;
  call.command.assign(frame.substr(at, name_length));
  at += name_length;

  call.byte_args.resize(arrays);
  // Written once, without clearing the buffer first; the capacity left over
  // keeps the padding behind the text.
  call.payload.resize_and_overwrite(payload_size + kPayloadPadding, [&](char* begin, std::size_t) {
    char* out = begin;
    for (std::uint64_t i = 0; i <= arrays; ++i) {
      std::memcpy(out, frame.data() + at, piece_lengths[i]);
      out += piece_lengths[i];
      at += piece_lengths[i];
      if (i == arrays) break;
      ByteArg& arg = call.byte_args[i];
      // For the pieces {"a": and } around one array, the payload is {"a":[]} and the offset is 5,
      // the place of the opening bracket.
      arg.offset = static_cast<std::size_t>(out - begin);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data() + at);
      arg.bytes.assign(bytes, bytes + array_lengths[i]);
      at += array_lengths[i];
      *out++ = '[';
      *out++ = ']';
    }
    // Zeroed but left out of the returned size, so payload.size() ends at the text.
    std::memset(out, 0, kPayloadPadding);
    return static_cast<std::size_t>(out - begin);
  });
  return call;
}

// Offsets must ascend without overlap; at the first that does not fit, the loop ends and the rest
// of the payload is copied unchanged.
std::string arguments_json(std::string_view payload, std::span<const ByteArg> byte_args) {
  std::string json;
  std::size_t from = 0;
  for (const ByteArg& arg : byte_args) {
    // Each stand-in is the two characters "[]" at its offset.
    if (arg.offset < from || arg.offset + 2 > payload.size()) break;
    json.append(payload.substr(from, arg.offset - from));
    json.append(byte_array_json(arg.bytes));
    from = arg.offset + 2;
  }
  json.append(payload.substr(from));
  return json;
}

void Responder::Sink::settle_bytes(std::vector<std::uint8_t> bytes) {
  settle(true, byte_array_json(bytes));
}

std::string encode_call_frame(std::string_view command, std::span<const std::string_view> pieces,
                              std::span<const std::string_view> arrays) {
  std::string frame(protocol::kFrameMagic);
  auto put_u32 = [&](std::size_t v) {
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put_u32(command.size());
  put_u32(arrays.size());
  for (auto piece : pieces) put_u32(piece.size());
  for (auto array : arrays) put_u32(array.size());
  frame.append(command);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    frame.append(pieces[i]);
    if (i < arrays.size()) frame.append(arrays[i]);
  }
  return frame;
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  // "[137,80,78]" counts 1 + 4 + 3 + 3 = 11, the last value's comma standing for the closing
  // bracket.
  std::size_t length = bytes.empty() ? 2 : 1;  // brackets; each value brings its comma
  for (std::uint8_t byte : bytes) length += kByteTexts[byte].length + 1u;
  std::string out;
  // The last value is copied whole (4 characters) like every other one.
  out.resize_and_overwrite(length + 3, [&](char* begin, std::size_t) {
    return static_cast<std::size_t>(write_byte_array(begin, bytes.data(), bytes.size()) - begin);
  });
  return out;
}

std::optional<std::string> bytes_from_json_array(std::string_view json) {
  if (json.size() < 3 || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::string bytes;
  // Each value takes at least a digit and a separator, so half the length is enough.
  bytes.reserve(json.size() / 2);
  const char* p = json.data() + 1;
  const char* const end = json.data() + json.size() - 1;  // the closing bracket
  for (;;) {
    // Reached after every comma as well, so "[1,]" fails here.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    int digits = 1;
    while (p != end && *p >= '0' && *p <= '9') {
      if (value == 0 || ++digits > 3) return std::nullopt;  // leading zero or too long
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
    if (p == end) return bytes;
    if (*p++ != ',') return std::nullopt;
  }
}

std::string json_string_literal(std::string_view raw) {
  const std::string text = text::to_valid_utf8(raw);
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall into the
    // control-character branch.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace ornivo::shell
