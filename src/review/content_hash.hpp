#pragma once
// What names an input's content in a review: SHA-256 of its bytes, and the
// key of a review, made from the two inputs' digests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ornivo::review {

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// SHA-256 over "<base digest>:<compare digest>": swapping the slots is
// another review.
std::string review_key(std::string_view base_sha256, std::string_view compare_sha256);

// 64 lower-case hex digits, as a digest or a review key is written.
bool is_sha256_hex(std::string_view text);

}  // namespace ornivo::review
