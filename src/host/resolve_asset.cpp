/*
 * Turns a request path into a decompressed asset: the path is decoded, tried under several names
 * in the table, and the matching entry's Brotli stream is unpacked. The content type follows the
 * entry found, not the request, so "/about" served from "/about.html" is text/html. Either a
 * missing entry or a broken stream comes back as an error text.
 */
#include "host/resolve_asset.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <brotli/decode.h>

#include "text/utf8.hpp"

namespace ornivo::host {

namespace {

// Gives -1 for a character that is no hex digit, which percent_decode checks before combining two
// values.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const AssetEntry* find(AssetTable table, std::string_view path) {
  auto it = std::ranges::find(table, path, &AssetEntry::path);
  return it == table.end() ? nullptr : &*it;
}

std::string content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot);
  if (extension == ".css") return "text/css";
  if (extension == ".js") return "text/javascript";
  if (extension == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // Starts at four times the input but at least 4096 bytes, so even an empty stream gets a buffer
  // that doubling can grow.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 4096));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    // Room and output pointer are worked out anew in each round, because resize() may have moved
    // the buffer.
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream leaves the loop asking for more input and fails here; so does one with
  // bytes left over after its end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%2F" gives 2 * 16 + 15 = 47, a slash, while a final
    // "%2" is kept as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      // A "%" not followed by two hex digits stays as it is.
      bytes.push_back(text[i]);
    }
  }
  // Checked only once all bytes are joined, since one character may span several escapes, as in
  // "%C3%A9".
  return text::to_valid_utf8(bytes);
}

std::expected<AssetResponse, std::string> resolveAsset(AssetTable table, std::string_view path) {
  // Takes off one slash only: "/" becomes empty and means the entry page, and "/docs/" can still
  // reach "/docs/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

  const std::string direct = "/" + name;
  const AssetEntry* entry = find(table, direct);
  if (entry == nullptr) entry = find(table, direct + ".html");
  if (entry == nullptr) entry = find(table, direct + "/index.html");
  if (entry == nullptr) entry = find(table, "/index.html");
  if (entry == nullptr) return std::unexpected("asset not found: " + name);

  auto bytes = decompress(entry->data);
  if (!bytes)
    return std::unexpected("asset could not be decompressed: " + std::string(entry->path));
  return AssetResponse{.bytes = std::move(*bytes), .content_type = content_type_of(entry->path)};
}

}  // namespace ornivo::host
