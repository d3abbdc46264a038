/*
 * Checks cross_check_match against OpenCV's brute-force matcher, which serves as the reference.
 * The table of cases pairs query and train descriptors chosen for ties, duplicates, uneven sizes
 * and features of drawn pages. The main test computes the reference once per pair, then compares
 * it with the result of every supported popcount path and of the call that names no path. Matches
 * must agree in order as well as content.
 */
#include "align/hamming_matcher.hpp"

#include <gtest/gtest.h>

#include <string>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "align/alignment_stages.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

// The library's matcher, called as the engine used to call it.
std::vector<cv::DMatch> bf_matcher(const cv::Mat& query, const cv::Mat& train) {
  // The second argument turns on cross checking: a pair survives only when each descriptor is the
  // other's nearest, so there can be fewer matches than queries.
  const cv::Ptr<cv::BFMatcher> matcher = cv::BFMatcher::create(cv::NORM_HAMMING, true);
  matcher->add(std::vector<cv::Mat>{train});
  std::vector<cv::DMatch> matches;
  matcher->match(query, matches, cv::Mat());
  return matches;
}

cv::Mat random_descriptors(int rows, int cols, std::uint64_t variant) {
  cv::Mat d(rows, cols, CV_8U);
  cv::RNG rng(variant);
  rng.fill(d, cv::RNG::UNIFORM, 0, 256);
  return d;
}

// Few distinct bit patterns, so most distances tie: only `bits` bits of the
// first byte vary.
cv::Mat tied_descriptors(int rows, int cols, int bits, std::uint64_t variant) {
  cv::Mat d(rows, cols, CV_8U, cv::Scalar(0));
  cv::RNG rng(variant);
  // With 3 bits the byte runs from 0 to 7, so two rows differ by at most 3 bits and hundreds of
  // rows share four distances.
  for (int r = 0; r < rows; ++r)
    d.at<std::uint8_t>(r, 0) = static_cast<std::uint8_t>(rng.uniform(0, 1 << bits));
  return d;
}

// Every row of `d` repeated `times` times, interleaved with the others.
cv::Mat repeated_rows(const cv::Mat& d, int times) {
  cv::Mat out;
  // Whole copies are appended, so row r returns at r + t * d.rows: with 13 rows, row 2 is also at
  // 15, 28 and so on.
  for (int t = 0; t < times; ++t) out.push_back(d);
  return out;
}

Features page_features(cv::Size size, int variant, double angle) {
  const cv::Mat page = testing::draw_document_page(size, variant);
  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  if (angle != 0) {
    const cv::Mat rotation =
        cv::getRotationMatrix2D(cv::Point2f(size.width / 2.f, size.height / 2.f), angle, 1.02);
    cv::warpAffine(grey, grey, rotation, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(255));
  }
  return detect(grey);
}

struct Case {
  std::string name;
  cv::Mat query;
  cv::Mat train;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back(
      {"many equal distances", tied_descriptors(300, 61, 3, 1), tied_descriptors(280, 61, 3, 2)});
  // 0xA5 and 0x5A are bitwise complements, so each pair is 61 * 8 = 488 bits apart and the outcome
  // rests on tie-breaking alone.
  c.push_back({"all distances equal", cv::Mat(40, 61, CV_8U, cv::Scalar(0xA5)),
               cv::Mat(70, 61, CV_8U, cv::Scalar(0x5A))});
  const cv::Mat few = random_descriptors(13, 61, 3);
  c.push_back({"duplicated descriptors", repeated_rows(few, 5), repeated_rows(few, 7)});
  const cv::Mat same = random_descriptors(150, 61, 4);
  c.push_back({"identical sets", same, same.clone()});
  c.push_back(
      {"one query against many", random_descriptors(1, 61, 5), random_descriptors(333, 61, 6)});
  c.push_back(
      {"many queries against one", random_descriptors(333, 61, 7), random_descriptors(1, 61, 8)});
  c.push_back({"a single descriptor", random_descriptors(1, 61, 9), random_descriptors(1, 61, 10)});
  // Not multiples of the lanes (8, 4), the two-block tiles, or the 256-query pieces.
  c.push_back({"odd sizes", random_descriptors(517, 61, 11), random_descriptors(23, 61, 12)});
  // 777 queries make three pieces of 256 and a rest of 9, while 4 bits allow just 16 patterns, so
  // equal queries land in different pieces.
  c.push_back({"odd sizes, ties across query pieces", tied_descriptors(777, 61, 4, 13),
               tied_descriptors(41, 61, 4, 14)});
  c.push_back(
      {"32-byte descriptors", random_descriptors(200, 32, 15), random_descriptors(190, 32, 16)});
  c.push_back(
      {"5-byte descriptors", tied_descriptors(90, 5, 5, 17), random_descriptors(95, 5, 18)});
  // Wider than the byte counters of the AVX2 path hold without a flush.
  c.push_back(
      {"256-byte descriptors", random_descriptors(120, 256, 19), random_descriptors(131, 256, 20)});
  const Features page = page_features({420, 560}, 1, 0);
  const Features turned = page_features({420, 560}, 1, 2.5);
  const Features other = page_features({400, 540}, 3, 0);
  c.push_back({"drawn page against a turned copy", turned.descriptors, page.descriptors});
  c.push_back({"drawn page against itself", page.descriptors, page.descriptors.clone()});
  c.push_back({"unrelated drawn pages", other.descriptors, page.descriptors});
  return c;
}

void expect_same(const std::vector<cv::DMatch>& got, const std::vector<cv::DMatch>& expected) {
  // A fatal failure returns from this helper only; it keeps the loop from indexing past the
  // shorter vector, and the caller goes on.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("match " + std::to_string(i));
    EXPECT_EQ(got[i].queryIdx, expected[i].queryIdx);
    EXPECT_EQ(got[i].trainIdx, expected[i].trainIdx);
    EXPECT_EQ(got[i].imgIdx, expected[i].imgIdx);
    // Exact float comparison works because distances are whole bit counts, at most 2048 for the
    // widest rows here.
    EXPECT_EQ(got[i].distance, expected[i].distance);
  }
}

TEST(HammingMatcher, EveryPathMatchesTheLibrarysMatcher) {
  const std::vector<Case> table = cases();
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const std::vector<cv::DMatch> expected = bf_matcher(c.query, c.train);
    // Without this, two empty results would agree and the case would prove nothing.
    ASSERT_FALSE(expected.empty());
    for (PopcountPath path : supported_popcount_paths()) {
      SCOPED_TRACE(std::string(path_name(path)));
      expect_same(cross_check_match(c.query, c.train, path), expected);
    }
    expect_same(cross_check_match(c.query, c.train), expected);
  }
}

TEST(HammingMatcher, RowsOfALargerMatrixAreReadInPlace) {
  const cv::Mat wide = random_descriptors(90, 80, 21);
  const cv::Mat query = wide(cv::Rect(3, 0, 61, 50));
  const cv::Mat train = wide(cv::Rect(10, 40, 61, 50));
  // Rows lie 80 bytes apart but are 61 wide, so a matcher stepping by the column count would read
  // wrong bytes; this confirms the views really have that gap.
  ASSERT_FALSE(query.isContinuous());
  for (PopcountPath path : supported_popcount_paths()) {
    SCOPED_TRACE(std::string(path_name(path)));
    expect_same(cross_check_match(query, train, path), bf_matcher(query, train));
  }
}

TEST(HammingMatcher, EmptySetsGiveNoMatches) {
  const cv::Mat some = random_descriptors(5, 61, 22);
  EXPECT_TRUE(cross_check_match(cv::Mat(), some).empty());
  EXPECT_TRUE(cross_check_match(some, cv::Mat()).empty());
}

}  // namespace
}  // namespace ornivo::align
