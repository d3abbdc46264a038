/*
 * Finds AKAZE features in both decoded pictures, pairs them, fits a homography to the closest
 * pairs and warps the compare picture onto the base's pixel grid. Compare is the query side and
 * base the train side from matching through to the fit, so the homography maps compare to base;
 * swapping one step alone would pair up the wrong points.
 */
#include "support/reference_pipeline.hpp"

#include <algorithm>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace ornivo::testing {

std::vector<std::uint8_t> align_with_direct_calls(const std::vector<std::uint8_t>& base_bytes,
                                                  const std::vector<std::uint8_t>& compare_bytes) {
  cv::Mat base = cv::imdecode(base_bytes, cv::IMREAD_COLOR);
  cv::Mat compare = cv::imdecode(compare_bytes, cv::IMREAD_COLOR);
  cv::Mat base_grey, compare_grey;
  cv::cvtColor(base, base_grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(compare, compare_grey, cv::COLOR_BGR2GRAY);
  // The detector's fixed settings, spelled out here on purpose: the engine's
  // own copy is what this checks.
  auto akaze =
      cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
  std::vector<cv::KeyPoint> kc, kb;
  cv::Mat dc, db;
  akaze->detectAndCompute(compare_grey, cv::noArray(), kc, dc);
  akaze->detectAndCompute(base_grey, cv::noArray(), kb, db);
  cv::BFMatcher matcher(cv::NORM_HAMMING, true);
  std::vector<cv::DMatch> matches;
  matcher.match(dc, db, matches);
  // Hamming distances are whole numbers, so ties are common. A stable sort leaves tied matches in
  // the matcher's order, which fixes which of them fall inside the cut below.
  std::stable_sort(matches.begin(), matches.end(),
                   [](auto& a, auto& b) { return a.distance < b.distance; });
  // Keeps the best 15 percent, but at least 30 and never more than there are: 1000 matches give
  // 150, 100 give 30, 20 give 20.
  const std::size_t k =
      std::min<std::size_t>(matches.size(), std::max<std::size_t>(30, matches.size() * 15 / 100));
  std::vector<cv::Point2f> src, dst;
  for (std::size_t i = 0; i < k; ++i) {
    src.push_back(kc[matches[i].queryIdx].pt);
    dst.push_back(kb[matches[i].trainIdx].pt);
  }
  cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, 5.0);
  cv::Mat out;
  cv::warpPerspective(compare, out, h, base.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(255));
  std::vector<std::uint8_t> png;
  cv::imencode(".png", out, png);
  return png;
}

}  // namespace ornivo::testing
