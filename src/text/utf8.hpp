#pragma once
// The one rule by which Ornivo repairs text that must be UTF-8 (failure texts
// of the engine and of library messages, decoded request paths, JSON answers).

#include <string>
#include <string_view>

namespace ornivo::text {

// Copies text, replacing each maximal invalid UTF-8 subsequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace ornivo::text
