#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace ornivo::text {
namespace {

TEST(ToValidUtf8, KeepsValidTextAndReplacesEachBrokenSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> table[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"匹配点过少，无法对齐", "匹配点过少，无法对齐"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 4-byte sequence
      {"a\xFF"
       "b",
       "a" + fffd + "b"},                               // byte that never starts a sequence
      {"\x80\x80", fffd + fffd},                        // stray continuation bytes
      {"\xC0\xAF", fffd + fffd},                        // overlong form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE5\x8C"
       "x",
       fffd + "x"},                   // truncated 3-byte sequence is one subpart
      {"end\xE5\x8C", "end" + fffd},  // truncated at the end
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(to_valid_utf8(in), out);
}

}  // namespace
}  // namespace ornivo::text
