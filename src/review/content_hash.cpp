/*
 * Names content by its SHA-256, written as lower-case hex. A review's key hashes the two digests
 * joined as text, so it has the same form as an input's digest, and one check of that form serves
 * for both.
 */
#include "review/content_hash.hpp"

#include <nettle/sha2.h>

#include <algorithm>
#include <array>

namespace ornivo::review {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  sha256_ctx context;
  sha256_init(&context);
  // nettle takes a size_t length; fed in pieces all the same, so that a huge
  // input never meets an older interface's narrower length.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // An empty input skips the loop, and the result is the digest of zero bytes.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - at);
    sha256_update(&context, length, bytes.data() + at);
  }
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&context, digest.size(), digest.data());
  return hex(digest);
}

std::string review_key(std::string_view base_sha256, std::string_view compare_sha256) {
  std::string joined;
  joined.reserve(base_sha256.size() + 1 + compare_sha256.size());
  joined.append(base_sha256).append(":").append(compare_sha256);
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
}

// Upper-case digits fail, so a digest has one accepted spelling and can be compared as plain text.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace ornivo::review
