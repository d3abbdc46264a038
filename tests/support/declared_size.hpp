#pragma once
// Small image files whose headers declare a size far beyond their contents: a
// 4×4 picture encoded by OpenCV, its header rewritten to the given size.

#include <cstdint>
#include <string>
#include <vector>

namespace ornivo::testing {

struct DeclaredSizeFile {
  std::string format;  // "png", "jpeg", "webp", "tiff", "bmp", "hdr"
  std::vector<std::uint8_t> bytes;
};

// One file of each format. WebP cannot declare more than 16383 a side, so its
// file declares min(width, 16383) × min(height, 16383).
std::vector<DeclaredSizeFile> files_declaring(std::uint32_t width, std::uint32_t height);

std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> hdr_declaring(std::uint32_t width, std::uint32_t height);

}  // namespace ornivo::testing
