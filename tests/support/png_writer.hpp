#pragma once
// Writes PNG variants that OpenCV's encoder cannot make (palette, grey with
// alpha, deliberately broken headers), so the tests can feed them in.

#include <cstdint>
#include <string>
#include <vector>

namespace ornivo::testing {

struct RawPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 2;            // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<std::uint8_t> palette;       // RGB triples, for colour type 3
  std::vector<std::uint8_t> transparency;  // tRNS contents, written when not empty
  std::vector<std::uint8_t> pixels;        // rows without filter bytes
};

std::vector<std::uint8_t> write_png(const RawPng& png);

// One chunk, with length and CRC.
void append_chunk(std::vector<std::uint8_t>& out, const std::string& type,
                  const std::vector<std::uint8_t>& data);

}  // namespace ornivo::testing
