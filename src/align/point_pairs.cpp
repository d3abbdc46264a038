/*
 * Ranks matches by descriptor distance and turns the closest share into two parallel point lists,
 * where entry i of both comes from the same match.
 */
#include "align/point_pairs.hpp"

#include <algorithm>

namespace ornivo::align {

std::size_t matches_to_use(std::size_t n) {
  // Single precision on purpose: the cut must not move with the compiler's
  // choice of double arithmetic.
  const float product = static_cast<float>(n) * 0.15f;
  std::size_t k = static_cast<std::size_t>(product);
  // The floor comes before the cap, so a short list is used whole: 12 matches give 1, then 30,
  // then 12.
  if (k < 30) k = 30;
  if (k > n) k = n;
  return k;
}

PointPairs select_point_pairs(std::vector<cv::DMatch> matches,
                              const std::vector<cv::KeyPoint>& compare_keypoints,
                              const std::vector<cv::KeyPoint>& base_keypoints) {
  std::stable_sort(matches.begin(), matches.end(), [](const cv::DMatch& a, const cv::DMatch& b) {
    return a.distance < b.distance;
  });
  const std::size_t k = matches_to_use(matches.size());
  PointPairs pairs;
  pairs.source.reserve(k);
  pairs.destination.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    // at() throws std::out_of_range when a match names a keypoint outside its list.
    pairs.source.push_back(compare_keypoints.at(static_cast<std::size_t>(matches[i].queryIdx)).pt);
    pairs.destination.push_back(
        base_keypoints.at(static_cast<std::size_t>(matches[i].trainIdx)).pt);
  }
  return pairs;
}

}  // namespace ornivo::align
