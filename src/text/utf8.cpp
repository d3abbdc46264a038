/*
 * Repairs text in one pass. ASCII bytes are copied; otherwise the lead byte fixes the length of
 * the sequence and the range of its second byte, and the sequence is copied whole or replaced by a
 * single U+FFFD.
 */
#include "text/utf8.hpp"

namespace ornivo::text {

std::string to_valid_utf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (which rules
    // out overlong forms, surrogates and code points above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Counts the bytes that fit so far, the lead included; only the second one has the narrowed
    // range. E2 82 41 stops at valid = 2: one replacement is written and i moves by 2, so 41 is
    // read afresh as a lead and kept as "A".
    std::size_t valid = 1;
    while (valid < length && i + valid < n) {
      const auto byte = static_cast<unsigned char>(text[i + valid]);
      const bool ok = valid == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (valid == length) {
      out.append(text.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += valid;
  }
  return out;
}

}  // namespace ornivo::text
