/*
 * Exercises align_images from encoded input to encoded result, and align_decoded where a test must
 * step in during decoding. The tests feed in drawn pictures or broken bytes and look at the error
 * text or the decoded image. Compare images made by a known warp of the base let the result be
 * judged against the base itself.
 */
#include "align/align_images.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/align_decoded.hpp"
#include "support/png_writer.hpp"
#include "support/reference_pipeline.hpp"
#include "support/registration_error.hpp"
#include "support/synthetic_images.hpp"
#include "text/utf8.hpp"

namespace ornivo::align {
namespace {

using testing::decode_unchanged;
using testing::draw_document_page;
using testing::draw_photo;
using testing::encode;
using testing::warp_onto_white;
using Bytes = std::vector<std::uint8_t>;

const cv::Size kPage(640, 820);

// Encoded on first use and kept until the program ends, so the test cases may hold references to
// it.
const Bytes& page_png() {
  static const Bytes bytes = encode(draw_document_page(kPage));
  return bytes;
}

// Turns success into a marker text, so a result can be compared or printed without first asking
// which of the two it holds.
std::string failure_of(const AlignResult& result) {
  return result ? std::string("<success>") : result.error().message;
}

// EXPECT records a failure but goes on, so the early return is needed to keep a failed result from
// being dereferenced. The empty image then fails the caller's size assertion.
cv::Mat aligned_image(const AlignResult& result) {
  EXPECT_TRUE(result.has_value()) << failure_of(result);
  if (!result) return {};
  return decode_unchanged(*result);
}

TEST(AlignImages, FailsCleanlyOnBadInput) {
  // The fixed seed gives the same 4096 bytes on each run. The upper bound of uniform is exclusive,
  // so the values go from 0 to 255.
  const Bytes random = [] {
    Bytes bytes(4096);
    cv::RNG rng(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.uniform(0, 256));
    return bytes;
  }();
  // Half the file keeps a readable PNG header, so the failure comes from the missing image data
  // and not from an unknown format.
  const Bytes truncated(page_png().begin(), page_png().begin() + page_png().size() / 2);
  // The header declares 200000 x 200000 pixels, 40 billion, while the pixel data is 30 bytes long.
  const Bytes huge_header = [] {
    testing::RawPng png;
    png.width = 200000;
    png.height = 200000;
    png.pixels.assign(30, 0);
    return testing::write_png(png);
  }();
  const Bytes one_pixel = encode(cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)));
  const Bytes blank = encode(cv::Mat(kPage, CV_8UC3, cv::Scalar::all(255)));

  // The references point to locals of this test and to the shared page, all of which outlive the
  // array.
  struct Case {
    const char* name;
    const Bytes& base;
    const Bytes& compare;
    std::string expected;  // empty: any library message
  };
  const Case cases[] = {
      {"random bytes as base", random, page_png(), std::string(kUndecodableImage)},
      {"random bytes as compare", page_png(), random, std::string(kUndecodableImage)},
      {"truncated png", page_png(), truncated, ""},
      {"enormous header", huge_header, page_png(), ""},
      {"1x1 image (the detector refuses it)", one_pixel, page_png(), ""},
      {"blank pages", blank, blank, std::string(kTooFewKeypoints)},
      {"blank compare", page_png(), blank, std::string(kTooFewKeypoints)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlignResult result = align_images(c.base, c.compare);
    ASSERT_FALSE(result.has_value());
    const std::string& text = result.error().message;
    EXPECT_FALSE(text.empty());
    // Repair must change nothing, which means the message is valid UTF-8 already, even when it
    // comes from the library.
    EXPECT_EQ(text::to_valid_utf8(text), text);
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(AlignImages, EmptyBytesReachTheDecoderAndItsErrorWins) {
  const Bytes empty;
  const Bytes random(64, 0x5A);
  const AlignResult both_empty = align_images(empty, empty);
  ASSERT_FALSE(both_empty);
  // The decoder refuses an empty buffer with an assertion; that message is passed on.
  EXPECT_NE(both_empty.error().message.find("imdecode"), std::string::npos)
      << both_empty.error().message;

  // Undecodable base, raising compare: both decodes run first, so the error text wins.
  const AlignResult raised = align_images(random, empty);
  // The base alone would give the undecodable text. Getting the message of the empty buffer
  // instead proves that the compare image was decoded before the base's result was judged.
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message, both_empty.error().message);
}

// No plausibility test of the transform: two pictures that have nothing to do
// with each other still give enough matches, and whatever RANSAC makes of them
// is warped and returned.
TEST(AlignImages, UnrelatedPicturesStillGiveAnImageOfTheBaseSize) {
  const Bytes page = page_png();
  const Bytes photo = encode(draw_photo(kPage, 3));
  const AlignResult result = align_images(page, photo);
  ASSERT_TRUE(result) << result.error().message;
  const cv::Mat image = decode_unchanged(*result);
  EXPECT_EQ(image.size(), kPage);
  EXPECT_EQ(image.type(), CV_8UC3);
}

TEST(AlignImages, IdenticalImagesComeBackUnchanged) {
  const cv::Mat page = draw_document_page(kPage);
  const cv::Mat aligned = aligned_image(align_images(page_png(), page_png()));
  ASSERT_EQ(aligned.size(), kPage);
  // The L1 norm sums over all three channels, so dividing by 640 * 820 * 3 = 1,574,400 values
  // gives the mean difference. A limit of 0.5 allows for slight resampling but not for a visible
  // shift.
  EXPECT_LT(cv::norm(aligned, page, cv::NORM_L1) / double(page.total() * 3), 0.5);
}

TEST(AlignImages, RecoversKnownTransforms) {
  const cv::Mat base = draw_document_page(kPage, 2);
  const cv::Point2f centre(kPage.width / 2.f, kPage.height / 2.f);
  cv::Mat rotation = cv::Mat::eye(3, 3, CV_64F);
  cv::getRotationMatrix2D(centre, 7.0, 1.12).copyTo(rotation.rowRange(0, 2));
  // The last row makes the scale vary over the page: the divisor is 1 + 640 * 4e-5 = 1.0256 at the
  // top right corner and 1 - 820 * 3e-5 = 0.9754 at the bottom left.
  const cv::Mat perspective =
      (cv::Mat_<double>(3, 3) << 1.02, 0.04, -12, -0.03, 0.98, 9, 4e-5, -3e-5, 1);
  const struct {
    const char* name;
    cv::Mat compare_from_base;
  } cases[] = {
      {"shift", (cv::Mat_<double>(3, 3) << 1, 0, 10, 0, 1, -6, 0, 0, 1)},
      {"rotation and scale", rotation},
      {"perspective", perspective},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat compare = warp_onto_white(base, c.compare_from_base, kPage);
    const cv::Mat aligned = aligned_image(align_images(encode(base), encode(compare)));
    ASSERT_EQ(aligned.size(), kPage);
    // The right size alone would also pass for a misplaced picture, so the content is measured
    // against the base.
    EXPECT_LT(testing::worst_quadrant_shift(aligned, base), 1.0);
  }
}

TEST(AlignImages, MatchesTheLibraryCallsMadeDirectly) {
  const cv::Mat photo = draw_photo({700, 500}, 4);
  const cv::Mat page = draw_document_page({620, 860}, 5);
  // One warp serves both cases, while the compare sizes differ from the base sizes, so a mix-up of
  // the two sizes would show in the result.
  const cv::Mat compare_from_base =
      (cv::Mat_<double>(3, 3) << 0.95, 0.05, 20, -0.04, 0.97, 15, 0, 0, 1);
  const struct {
    const char* name;
    cv::Mat base;
    cv::Size compare_size;
  } cases[] = {
      {"photo", photo, {640, 480}},
      {"page", page, {600, 880}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes base_bytes = encode(c.base);
    const Bytes compare_bytes = encode(warp_onto_white(c.base, compare_from_base, c.compare_size));
    const AlignResult result = align_images(base_bytes, compare_bytes);
    ASSERT_TRUE(result) << failure_of(result);
    // Compares the encoded files byte for byte, so the encoding has to agree as well as the
    // pixels. EXPECT_TRUE on the comparison keeps the test library from printing the byte arrays
    // on failure.
    EXPECT_TRUE(*result == testing::align_with_direct_calls(base_bytes, compare_bytes));
  }
}

TEST(AlignImages, ConcurrentCallsDoNotInterfere) {
  const cv::Mat photo = draw_photo({600, 450}, 5);
  const cv::Mat shifted =
      warp_onto_white(photo, (cv::Mat_<double>(3, 3) << 1, 0, 7, 0, 1, 4, 0, 0, 1), photo.size());
  const Bytes a = page_png();
  const Bytes b = encode(photo);
  const Bytes b_shifted = encode(shifted);
  // The expected results are made one after the other, before a thread starts. The two pairs
  // differ, so state leaking from one run into the other would change a result.
  const AlignResult expected_a = align_images(a, a);
  const AlignResult expected_b = align_images(b, b_shifted);
  AlignResult got_a, got_b;
  // Each thread writes only its own result and reads inputs that nobody changes. The results may
  // be read only after both joins.
  std::thread first([&] { got_a = align_images(a, a); });
  std::thread second([&] { got_b = align_images(b, b_shifted); });
  first.join();
  second.join();
  EXPECT_TRUE(got_a == expected_a);
  EXPECT_TRUE(got_b == expected_b);
}

// A stop is seen at the next stage: requested while the pair is decoded, the
// run ends with its own text before any detection, whatever the pair would
// have given (an image, the pipeline's text, a library message).
TEST(AlignImages, AStopEndsTheRunAtTheNextStageWithItsOwnText) {
  const cv::Mat page = draw_document_page(kPage);
  struct Case {
    const char* name;
    cv::Mat base;
    cv::Mat compare;
  };
  const Case cases[] = {
      {"a pair that aligns", page,
       warp_onto_white(page, cv::Mat(cv::Matx33d(1, 0, 12, 0, 1, -7, 0, 0, 1)), kPage)},
      {"blank pages", cv::Mat(kPage, CV_8UC3, cv::Scalar::all(255)),
       cv::Mat(kPage, CV_8UC3, cv::Scalar::all(255))},
      {"a 1x1 image", cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)), page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a token the pair gives its ordinary outcome. This shows that the cancellation text
    // further down comes from the stop and not from the pair.
    const AlignResult run_through = align_decoded([&] { return ImagePair{c.base, c.compare}; });
    EXPECT_NE(failure_of(run_through), kAlignmentCancelled);
    // A stop request cannot be withdrawn, so each case needs its own source.
    std::stop_source source;
    const AlignResult stopped = align_decoded(
        [&] {
          // Requested from inside the decode callback, when the run has already begun. The
          // callback still returns a complete pair, so only the stop can end the run.
          source.request_stop();
          return ImagePair{c.base, c.compare};
        },
        source.get_token());
    EXPECT_EQ(failure_of(stopped), kAlignmentCancelled);
  }
  // Stopped before it starts, not even the decoder runs.
  std::stop_source stopped_early;
  stopped_early.request_stop();
  // These bytes are no image, so a decoder that ran would yield a different text.
  const Bytes not_an_image(64, 7);
  EXPECT_EQ(failure_of(align_images(not_an_image, page_png(), stopped_early.get_token())),
            kAlignmentCancelled);
}

}  // namespace
}  // namespace ornivo::align
