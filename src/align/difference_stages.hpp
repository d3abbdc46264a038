#pragma once
// find_differences, stage by stage; the benchmarks time the same functions.
// Every stage may raise what OpenCV raises.

#include <vector>

#include <opencv2/core.hpp>

#include "align/find_differences.hpp"

namespace ornivo::align {

// The compare image in the base frame as the workspace draws it (bilinear),
// white where it does not reach.
cv::Mat place_compare(const cv::Mat& compare, Placement placement, cv::Size base_size);

// 255 where one channel differs by more than the tolerance, else 0.
cv::Mat changed_mask(const cv::Mat& base, const cv::Mat& placed, int tolerance);

// The mask without differences narrower than kThinDifferenceWidth.
cv::Mat drop_thin_differences(const cv::Mat& changed);

// The mask without connected specks of fewer than kMinSpeckPixels: scan noise
// that survived the opening, which grouping would otherwise add up.
cv::Mat drop_specks(const cv::Mat& changed);

// Groups the remaining changed pixels, drops small groups, and lists the
// regions in reading order.
Differences group_regions(const cv::Mat& changed, int group_distance);

}  // namespace ornivo::align
