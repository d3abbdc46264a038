#pragma once
// Seeded choices that come out the same on every machine: the engine is a
// fixed algorithm and the draws below are ours, not the library's.

#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace ornivo::corpus {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // A stream of its own for each name, so that adding a case leaves the others as they were.
  Random(std::uint64_t seed, std::string_view name, std::uint64_t salt = 0)
      : engine_(mix(seed, name, salt)) {}

  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(engine_() >> 11) * 0x1.0p-53;
  }
  // In [lo, hi].
  int integer(int lo, int hi) {
    return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(integer(0, static_cast<int>(from.size()) - 1))];
  }
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
      std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(integer(0, i))]);
    }
  }
  std::uint64_t next() { return engine_(); }

  static std::uint64_t mix(std::uint64_t seed, std::string_view name, std::uint64_t salt) {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull ^ h ^ (salt * 0xBF58476D1CE4E5B9ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace ornivo::corpus
