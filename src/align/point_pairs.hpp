#pragma once
// Which matches feed the homography: the best 15 % by Hamming distance, at
// least 30, never more than there are.

#include <cstddef>
#include <vector>

#include <opencv2/core/types.hpp>

namespace ornivo::align {

// k for n matches: n * 0.15 in single precision, truncated; floor 30; cap n.
std::size_t matches_to_use(std::size_t n);

struct PointPairs {
  std::vector<cv::Point2f> source;       // compare image positions
  std::vector<cv::Point2f> destination;  // matching base image positions
};

// Stable-sorts the matches by distance (ties keep the matcher's order, i.e.
// the lower compare keypoint first) and takes the positions of the first k.
PointPairs select_point_pairs(std::vector<cv::DMatch> matches,
                              const std::vector<cv::KeyPoint>& compare_keypoints,
                              const std::vector<cv::KeyPoint>& base_keypoints);

}  // namespace ornivo::align
