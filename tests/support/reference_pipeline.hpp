#pragma once
// The alignment written out as plain library calls one after the other, with
// cv::BFMatcher: the oracle of the engine's equality test and the baseline of
// its benchmark.

#include <cstdint>
#include <vector>

namespace ornivo::testing {

// The aligned PNG; throws what the library throws. Meant for inputs that align.
std::vector<std::uint8_t> align_with_direct_calls(const std::vector<std::uint8_t>& base_bytes,
                                                  const std::vector<std::uint8_t>& compare_bytes);

}  // namespace ornivo::testing
