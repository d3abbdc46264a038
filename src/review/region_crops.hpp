#pragma once
// The three small pictures of a region in a report: the base, the compare
// image placed in the base's frame, and their difference, each as a PNG.

#include <cstdint>
#include <expected>
#include <vector>

#include <opencv2/core.hpp>

#include "align/align_images.hpp"
#include "align/find_differences.hpp"

namespace ornivo::review {

// The longest side a crop is shown at; larger ones are scaled down to it.
inline constexpr int kMaxCropSide = 360;

struct RegionCrops {
  cv::Rect area;   // of the base frame, before any scaling
  cv::Size shown;  // the pictures' size
  std::vector<std::uint8_t> base_png;
  std::vector<std::uint8_t> compare_png;
  std::vector<std::uint8_t> difference_png;
};

// The margin round a region: a line of text at `dpi` (24 px at 150 dpi), at
// least 16 pixels.
int crop_margin(double dpi);

// `base` and `placed` (align::place_compare's result) are 8-bit BGR of one
// size. The region grown by crop_margin, clipped to the image, scaled down by
// area averaging to at most kMaxCropSide, never up; the difference is
// |base - placed| in its largest channel, inverted so that equal is white.
// A region outside the image fails. Never throws.
std::expected<RegionCrops, align::CommandError> crop_region(const cv::Mat& base,
                                                            const cv::Mat& placed,
                                                            const align::DifferenceRegion& region,
                                                            double dpi);

}  // namespace ornivo::review
