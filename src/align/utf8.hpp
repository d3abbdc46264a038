#pragma once

#include <string>
#include <string_view>

namespace ornivo::align {

// Copies text, replacing each maximal invalid UTF-8 subsequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace ornivo::align
