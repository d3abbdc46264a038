#pragma once
// The engine's second operation: where the compare image, placed as the
// workspace shows it, differs from the base image.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "align/align_images.hpp"

namespace ornivo::align {

// Where the compare layer sits over the base image: shifted by x and y base
// pixels and scaled about its top-left corner.
struct Placement {
  double x = 0;
  double y = 0;
  double scale = 1;
};

struct DifferenceSettings {
  // A pixel is changed when one of its channels differs by more than this.
  int tolerance = 32;
  // Changed pixels at most this far apart (in x and in y) join one region.
  int group_distance = 24;
};

// Bounding box in base pixels and the changed pixels inside it.
struct DifferenceRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uint64_t pixels = 0;
  friend bool operator==(const DifferenceRegion&, const DifferenceRegion&) = default;
};

struct Differences {
  std::vector<DifferenceRegion> regions;  // in reading order
  std::uint64_t changed_pixels = 0;       // the sum over the regions
};

using DifferenceResult = std::expected<Differences, CommandError>;

inline constexpr int kMaxTolerance = 255;
inline constexpr int kMaxGroupDistance = 256;
inline constexpr double kMinScale = 0.001;
inline constexpr double kMaxScale = 1000;
inline constexpr double kMaxShift = 1e6;

// Differences narrower than this (in x or in y) are resampling edges and scan
// noise, not changes.
inline constexpr int kThinDifferenceWidth = 3;
// Connected specks of fewer changed pixels than this are dropped before
// grouping, and so are regions.
inline constexpr std::uint64_t kMinSpeckPixels = 36;
inline constexpr std::uint64_t kMinRegionPixels = kMinSpeckPixels;

inline constexpr std::string_view kToleranceOutOfRange = "容差须为 0 到 255 之间的整数";
inline constexpr std::string_view kGroupDistanceOutOfRange = "合并距离须为 0 到 256 之间的整数";
inline constexpr std::string_view kScaleOutOfRange = "缩放比例须为正数，且在 0.1% 到 100000% 之间";
inline constexpr std::string_view kShiftOutOfRange = "位移超出范围";

// Stateless, thread-safe, never throws. Decodes both images within the same
// memory budget as align_images.
DifferenceResult find_differences(std::span<const std::uint8_t> base,
                                  std::span<const std::uint8_t> compare, Placement placement,
                                  DifferenceSettings settings = {});

}  // namespace ornivo::align
