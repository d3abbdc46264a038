/*
 * Tests two stages on their own: detecting features in a pair of grey images, and choosing whether
 * the two detections run together or in turn. The order must change neither the features nor the
 * error the caller gets, so the same pairs go through both. A stop request is the exception: it
 * can spare the second detection only when they run in turn.
 */
#include "align/alignment_stages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <opencv2/imgproc.hpp>

#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Returns the message of what run throws, or a marker if it throws nothing. cv::Exception derives
// from std::exception and must be caught first, or OpenCV's messages would get the "std: " prefix
// too.
std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const cv::Exception& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("std: ") + error.what();
  }
  return "<no error>";
}

cv::Mat grey_page(cv::Size size, int variant) {
  cv::Mat grey;
  cv::cvtColor(testing::draw_document_page(size, variant), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

TEST(DetectFeatures, SideBySideGivesWhatOneAfterTheOtherGives) {
  // The two images differ in size and layout, so features stored under the wrong name would be
  // noticed.
  const ImagePair grey{grey_page({500, 650}, 2), grey_page({520, 640}, 3)};
  const FeaturePair apart = detect_features(grey, DetectionOrder::kOneAfterTheOther);
  const FeaturePair together = detect_features(grey, DetectionOrder::kSideBySide);
  for (auto [name, a, b] : {std::tuple{"base", &apart.base, &together.base},
                            std::tuple{"compare", &apart.compare, &together.compare}}) {
    SCOPED_TRACE(name);
    // A floor of 50 keypoints keeps two empty results from passing as equal.
    ASSERT_GT(a->keypoints.size(), 50u);
    ASSERT_EQ(a->keypoints.size(), b->keypoints.size());
    for (std::size_t i = 0; i < a->keypoints.size(); ++i) {
      ASSERT_EQ(a->keypoints[i].pt, b->keypoints[i].pt) << i;
    }
    ASSERT_EQ(a->descriptors.size(), b->descriptors.size());
    // A Hamming distance of 0 over the whole matrix means that no descriptor bit differs. The
    // sizes must match before the norm can be taken, hence the assertion above.
    EXPECT_EQ(cv::norm(a->descriptors, b->descriptors, cv::NORM_HAMMING), 0.0);
  }
}

// One after the other, a stop requested by the end of the compare image's
// detection leaves the base image undetected; side by side both have run.
TEST(DetectFeatures, AStopDuringTheFirstDetectionSkipsTheSecond) {
  const ImagePair grey{grey_page({500, 650}, 2), grey_page({520, 640}, 3)};
  std::stop_source source;
  // The stop stands before the call, yet the compare image is still detected: the token is heeded
  // between the detections, not ahead of the first.
  source.request_stop();
  const FeaturePair apart =
      detect_features(grey, DetectionOrder::kOneAfterTheOther, source.get_token());
  EXPECT_GT(apart.compare.keypoints.size(), 50u);
  EXPECT_TRUE(apart.base.keypoints.empty());
  EXPECT_TRUE(apart.base.descriptors.empty());
  const FeaturePair together =
      detect_features(grey, DetectionOrder::kSideBySide, source.get_token());
  EXPECT_EQ(together.base.keypoints.size(), detect(grey.base).keypoints.size());
}

TEST(DetectFeatures, TheCompareImagesErrorWinsInEitherOrder) {
  const cv::Mat page = grey_page({300, 400}, 4);
  const cv::Mat tiny(1, 1, CV_8U, cv::Scalar(0));
  // A float image with four channels is refused before any work is done.
  const cv::Mat unusable(64, 64, CV_64FC4, cv::Scalar::all(0.5));
  // The expected texts come from detect itself, so the test does not depend on the library's
  // wording. They must differ from each other, or the cases where both images fail could not tell
  // whose error was reported.
  const std::string tiny_error = error_of([&] { detect(tiny); });
  const std::string unusable_error = error_of([&] { detect(unusable); });
  ASSERT_NE(tiny_error, "<no error>");
  ASSERT_NE(unusable_error, "<no error>");
  ASSERT_NE(tiny_error, unusable_error);

  const struct {
    const char* name;
    cv::Mat base;
    cv::Mat compare;
    std::string expected;
  } cases[] = {
      {"compare fails", page, tiny, tiny_error},
      {"base fails", tiny, page, tiny_error},
      {"both fail", unusable, tiny, tiny_error},
      {"both fail, the other way round", tiny, unusable, unusable_error},
  };
  for (const auto& c : cases) {
    for (DetectionOrder order : {DetectionOrder::kOneAfterTheOther, DetectionOrder::kSideBySide}) {
      SCOPED_TRACE(std::string(c.name) + (order == DetectionOrder::kSideBySide
                                              ? ", side by side"
                                              : ", one after the other"));
      EXPECT_EQ(error_of([&] { detect_features({c.base, c.compare}, order); }), c.expected);
    }
  }
}

TEST(DetectionOrder, SideBySideOnlyWithASecondCoreAndMemoryToSpare) {
  // 2480 * 3508 is 8,699,840 pixels, an A4 page at 300 dpi.
  const std::size_t a4 = 2480 * 3508;
  // What both detections hold together. The cases put the limit at twice this amount, with the
  // limit itself still allowing side by side.
  const std::uint64_t both_a4 = detection_bytes(a4) * 2;
  const struct {
    const char* name;
    std::size_t pixels;
    std::optional<std::uint64_t> available;
    unsigned cores;
    DetectionOrder expected;
  } cases[] = {
      {"plenty of memory", a4, 16 * kGiB, 2, DetectionOrder::kSideBySide},
      {"exactly twice what both hold", a4, both_a4 * 2, 2, DetectionOrder::kSideBySide},
      {"a byte less", a4, both_a4 * 2 - 2, 2, DetectionOrder::kOneAfterTheOther},
      {"one core", a4, 16 * kGiB, 1, DetectionOrder::kOneAfterTheOther},
      {"available memory unknown", a4, std::nullopt, 8, DetectionOrder::kOneAfterTheOther},
      {"250 MP images on 16 GiB", 250'000'000, 16 * kGiB, 8, DetectionOrder::kOneAfterTheOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_detection_order(c.pixels, c.pixels, c.available, c.cores), c.expected);
  }
}

}  // namespace
}  // namespace ornivo::align
