#include "align/point_pairs.hpp"

#include <gtest/gtest.h>

namespace ornivo::align {
namespace {

TEST(MatchesToUse, FifteenPercentWithFloorAndCap) {
  const std::pair<std::size_t, std::size_t> table[] = {
      {4, 4},    {5, 5},    {29, 29},    {30, 30},    {100, 30},         {206, 30},
      {207, 31}, {213, 31}, {1000, 150}, {2000, 300}, {1999999, 299999},
  };
  for (auto [n, k] : table) EXPECT_EQ(matches_to_use(n), k) << "n = " << n;
}

TEST(MatchesToUse, SinglePrecisionAgreesWithIntegerRuleBelowTwoMillion) {
  for (std::size_t n = 207; n < 2'000'000; ++n) {
    ASSERT_EQ(matches_to_use(n), 15 * n / 100) << "n = " << n;
  }
}

// Keypoint i sits at (i, 1000 + i), so a chosen pair tells which keypoints it came from.
std::vector<cv::KeyPoint> numbered_keypoints(int count) {
  std::vector<cv::KeyPoint> points;
  for (int i = 0; i < count; ++i) points.emplace_back(cv::Point2f(float(i), float(1000 + i)), 1.f);
  return points;
}

TEST(SelectPointPairs, TakesBestDistancesAndBreaksTiesByMatcherOrder) {
  const auto compare = numbered_keypoints(200);
  const auto base = numbered_keypoints(200);
  // 100 matches in ascending query order: compare i -> base 199 - i. Distances
  // repeat 0..9, so ten matches share each distance and the cut at 30 falls
  // right after the last of distance 2.
  std::vector<cv::DMatch> matches;
  for (int i = 0; i < 100; ++i) matches.emplace_back(i, 199 - i, 0, float((i * 7) % 10));
  // Distance d is held by the queries i with 7i = d (mod 10), i.e. i = 3d (mod 10).
  std::vector<int> expected_queries;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < 100; ++i)
      if ((i * 7) % 10 == d) expected_queries.push_back(i);

  const PointPairs pairs = select_point_pairs(matches, compare, base);
  ASSERT_EQ(pairs.source.size(), 30u);
  ASSERT_EQ(pairs.destination.size(), 30u);
  for (std::size_t j = 0; j < 30; ++j) {
    const int q = expected_queries[j];
    EXPECT_EQ(pairs.source[j], cv::Point2f(float(q), float(1000 + q))) << j;
    EXPECT_EQ(pairs.destination[j], cv::Point2f(float(199 - q), float(1000 + 199 - q))) << j;
  }
}

TEST(SelectPointPairs, TiesAtTheCutFavourLowerCompareIndex) {
  const auto points = numbered_keypoints(300);
  // 40 matches all at the same distance: the first 30 in matcher order win.
  std::vector<cv::DMatch> matches;
  for (int i = 0; i < 40; ++i) matches.emplace_back(i * 5, i, 0, 12.f);
  const PointPairs pairs = select_point_pairs(matches, points, points);
  ASSERT_EQ(pairs.source.size(), 30u);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(pairs.source[j].x, float(j * 5));
}

TEST(SelectPointPairs, FewMatchesAreAllUsed) {
  const auto points = numbered_keypoints(10);
  std::vector<cv::DMatch> matches = {
      {3, 1, 0, 9.f}, {5, 2, 0, 1.f}, {7, 3, 0, 4.f}, {8, 4, 0, 1.f}};
  const PointPairs pairs = select_point_pairs(matches, points, points);
  ASSERT_EQ(pairs.source.size(), 4u);
  EXPECT_EQ(pairs.source[0].x, 5.f);
  EXPECT_EQ(pairs.source[1].x, 8.f);
  EXPECT_EQ(pairs.source[2].x, 7.f);
  EXPECT_EQ(pairs.source[3].x, 3.f);
  EXPECT_EQ(pairs.destination[3].x, 1.f);
}

}  // namespace
}  // namespace ornivo::align
