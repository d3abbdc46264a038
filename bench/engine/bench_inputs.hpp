#pragma once
// The image pairs the benchmarks run on: a base picture and a "scan" of it
// (rotated by 1.5 degrees, scaled by 1.03, shifted), as PNG bytes.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::bench {

struct BenchPair {
  std::string name;  // e.g. "page-a4"
  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
};

enum class Kind { kPage, kPhoto };

struct PairRecipe {
  Kind kind;
  cv::Size size;
  const char* name;
};

// About 1, 8.7 (A4 at 300 dpi) and 12 megapixels, pages and photos.
const std::vector<PairRecipe>& bench_pair_recipes();

BenchPair make_bench_pair(const PairRecipe& recipe);

}  // namespace ornivo::bench
