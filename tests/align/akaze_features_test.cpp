/*
 * Holds detect_akaze to exact equality with the detector that make_detector gives. Both run on the
 * same grey image, so a difference in order or in the last bit of a float is a failure. The
 * helpers derive grey, slightly turned and single-pixel variants from the drawn pictures.
 */
#include "align/akaze_features.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "align/alignment_stages.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

cv::Mat grey_of(const cv::Mat& colour) {
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// The 2x3 rotation (1.4 degrees, scale 1.02) fills the upper two rows of an identity matrix. The
// last row stays 0 0 1, which makes it a valid homography for the warp.
cv::Mat scan_of(const cv::Mat& page) {
  cv::Mat homography = cv::Mat::eye(3, 3, CV_64F);
  const cv::Point2f centre(page.cols / 2.f, page.rows / 2.f);
  cv::getRotationMatrix2D(centre, 1.4, 1.02).copyTo(homography.rowRange(0, 2));
  return grey_of(testing::warp_onto_white(page, homography, page.size()));
}

// Passing a cv::Mat by value copies only its header, so the write goes into the caller's pixels.
// The callers here hand over temporaries. The image must be 8-bit with one channel.
cv::Mat with_bright_pixel(cv::Mat image, cv::Point at) {
  image.at<std::uint8_t>(at) = 255;
  return image;
}

// The library's detector is the oracle: every keypoint field and every
// descriptor byte, in the library's order.
TEST(AkazeFeatures, EqualTheLibrarysKeypointsAndDescriptors) {
  const struct {
    const char* name;
    cv::Mat grey;
  } cases[] = {
      {"page", grey_of(testing::draw_document_page({850, 1200}))},
      // Large enough for rare ties in the descriptor's sums and sample positions.
      {"page, 12 MP", grey_of(testing::draw_document_page({2900, 4100}))},
      {"scanned page", scan_of(testing::draw_document_page({1000, 1414}, 7))},
      {"page, another layout", grey_of(testing::draw_document_page({620, 877}, 5))},
      {"photo", grey_of(testing::draw_photo({1200, 850}))},
      {"photo, odd size", grey_of(testing::draw_photo({643, 481}, 2))},
      {"page, odd size", grey_of(testing::draw_document_page({333, 517}, 3))},
      {"one octave only", grey_of(testing::draw_photo({161, 97}, 2))},
      {"two octaves, narrow", grey_of(testing::draw_document_page({163, 700}, 4))},
      {"short and wide", grey_of(testing::draw_photo({900, 20}, 3))},
      {"tiny", grey_of(testing::draw_photo({24, 18}, 4))},
      {"flat", cv::Mat(120, 200, CV_8UC1, cv::Scalar(200))},
      {"flat black", cv::Mat(90, 130, CV_8UC1, cv::Scalar(0))},
      {"one bright pixel on black",
       with_bright_pixel(cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)), {150, 100})},
      {"one bright pixel on a photo",
       with_bright_pixel(grey_of(testing::draw_photo({400, 300}, 6)), {211, 143})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::KeyPoint> expected, actual;
    cv::Mat expected_descriptors, actual_descriptors;
    // The empty mask admits the whole image, and false makes the detector find its own keypoints
    // instead of describing given ones.
    make_detector()->detectAndCompute(c.grey, cv::Mat(), expected, expected_descriptors, false);
    detect_akaze(c.grey, actual, actual_descriptors);
    // Counts, type and size are asserted first because the loop indexes both results by the same
    // i. When an image gives no keypoints, these checks are the whole comparison.
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_EQ(actual_descriptors.type(), expected_descriptors.type());
    ASSERT_EQ(actual_descriptors.size(), expected_descriptors.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const cv::KeyPoint& e = expected[i];
      const cv::KeyPoint& a = actual[i];
      // Floats are compared with == on purpose: a tolerance would hide a departure from the
      // library's arithmetic.
      ASSERT_TRUE(a.pt == e.pt && a.size == e.size && a.angle == e.angle &&
                  a.response == e.response && a.octave == e.octave && a.class_id == e.class_id)
          << "keypoint " << i;
      ASSERT_EQ(
          std::memcmp(actual_descriptors.ptr(static_cast<int>(i)),
                      expected_descriptors.ptr(static_cast<int>(i)), expected_descriptors.cols),
          0)
          << "descriptor " << i;
    }
  }
}

}  // namespace
}  // namespace ornivo::align
