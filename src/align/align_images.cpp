#include "align/align_images.hpp"

#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/decode_limits.hpp"
#include "align/point_pairs.hpp"
#include "align/utf8.hpp"

namespace ornivo::align {
namespace {

AlignResult fail(std::string_view text) {
  return std::unexpected(CommandError{to_valid_utf8(text)});
}

// The caller's bytes as a one-row matrix, without copying; the decoder only
// reads them.
cv::Mat wrap_bytes(std::span<const std::uint8_t> bytes) {
  // A cv::Mat row holds at most INT_MAX elements; truncating the length would
  // silently decode a prefix of the file.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("encoded image larger than 2 GiB");
  }
  return cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                 const_cast<std::uint8_t*>(bytes.data()));
}

AlignResult run_pipeline(std::span<const std::uint8_t> base_bytes,
                         std::span<const std::uint8_t> compare_bytes) {
  // Both decodes run before either result is tested, so a decoder error on
  // the compare bytes wins over an undecodable base.
  cv::Mat base;
  cv::Mat compare;
  {
    const DecodeScratchScope scratch;
    base = cv::imdecode(wrap_bytes(base_bytes), cv::IMREAD_COLOR);
    compare = cv::imdecode(wrap_bytes(compare_bytes), cv::IMREAD_COLOR);
  }
  if (base.empty() || compare.empty()) return fail(kUndecodableImage);

  cv::Mat base_grey;
  cv::Mat compare_grey;
  cv::cvtColor(base, base_grey, cv::COLOR_BGR2GRAY, 0);
  cv::cvtColor(compare, compare_grey, cv::COLOR_BGR2GRAY, 0);

  const cv::Ptr<cv::AKAZE> detector =
      cv::AKAZE::create(cv::AKAZE::DESCRIPTOR_MLDB, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
  std::vector<cv::KeyPoint> compare_keypoints;
  std::vector<cv::KeyPoint> base_keypoints;
  cv::Mat compare_descriptors;
  cv::Mat base_descriptors;
  detector->detectAndCompute(compare_grey, cv::Mat(), compare_keypoints, compare_descriptors,
                             false);
  detector->detectAndCompute(base_grey, cv::Mat(), base_keypoints, base_descriptors, false);
  if (compare_keypoints.size() < 10 || base_keypoints.size() < 10) return fail(kTooFewKeypoints);

  const cv::Ptr<cv::BFMatcher> matcher = cv::BFMatcher::create(cv::NORM_HAMMING, true);
  matcher->add(std::vector<cv::Mat>{base_descriptors});
  std::vector<cv::DMatch> matches;
  matcher->match(compare_descriptors, matches, cv::Mat());
  if (matches.size() <= 3) return fail(kTooFewMatches);

  const PointPairs pairs =
      select_point_pairs(std::move(matches), compare_keypoints, base_keypoints);
  cv::Mat inlier_mask;  // RANSAC alone decides; the mask is not read.
  const cv::Mat homography =
      cv::findHomography(pairs.source, pairs.destination, inlier_mask, cv::RANSAC, 5.0);
  if (homography.empty()) return fail(kNoHomography);

  cv::Mat aligned;
  cv::warpPerspective(compare, aligned, homography, cv::Size(base.cols, base.rows),
                      cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255, 255));

  std::vector<uchar> png;
  if (!cv::imencode(".png", aligned, png, std::vector<int>())) return fail(kEncodeFailed);
  return png;
}

}  // namespace

AlignResult align_images(std::span<const std::uint8_t> base,
                         std::span<const std::uint8_t> compare) {
  try {
    return run_pipeline(base, compare);
  } catch (const cv::Exception& error) {
    return fail(is_over_pixel_budget(error) ? kImageTooLarge : error.what());
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail(kUnknownError);
  }
}

}  // namespace ornivo::align
