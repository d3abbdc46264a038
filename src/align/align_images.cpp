#include "align/align_images.hpp"

#include <exception>
#include <utility>

#include <opencv2/core.hpp>

#include "align/align_decoded.hpp"
#include "align/alignment_stages.hpp"
#include "align/decode_limits.hpp"
#include "align/point_pairs.hpp"
#include "platform/memory_reservation.hpp"
#include "text/utf8.hpp"

namespace ornivo::align {
namespace {

AlignResult fail(std::string_view text) {
  return std::unexpected(CommandError{text::to_valid_utf8(text)});
}

AlignResult run_pipeline(const ImagePair& images) {
  if (images.base.empty() || images.compare.empty()) return fail(kUndecodableImage);
  // Held to the end: runs started together must not all count the same free memory.
  const auto reservation = reserve_alignment_memory(images);
  if (!reservation) return fail(kNotEnoughMemory);
  const std::expected<cv::Mat, CommandError> homography = estimate_alignment(images);
  if (!homography) return std::unexpected(homography.error());
  const cv::Mat aligned = warp_onto_base(images.compare, *homography, images.base.size());
  std::vector<std::uint8_t> png;
  if (!encode_png(aligned, png)) return fail(kEncodeFailed);
  return png;
}

// Whatever a stage raises becomes the failure text.
template <class Body>
AlignResult guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return fail(current_failure_text());
  }
}

}  // namespace

std::optional<platform::MemoryReservation> reserve_alignment_memory(const ImagePair& images) {
  return platform::reserve_memory(bytes_still_needed(kAlignmentBytesPerInputPixel,
                                                     images.base.total(), images.compare.total()));
}

std::expected<cv::Mat, CommandError> estimate_alignment(const ImagePair& images) {
  const auto refuse = [](std::string_view text) {
    return std::unexpected(CommandError{text::to_valid_utf8(text)});
  };
  const ImagePair grey = to_grey(images);
  FeaturePair features = detect_features(grey, choose_detection_order(grey));
  if (features.compare.keypoints.size() < kMinKeypoints ||
      features.base.keypoints.size() < kMinKeypoints) {
    return refuse(kTooFewKeypoints);
  }

  std::vector<cv::DMatch> matches = match_features(features);
  if (matches.size() < kMinMatches) return refuse(kTooFewMatches);

  const PointPairs pairs =
      select_point_pairs(std::move(matches), features.compare.keypoints, features.base.keypoints);
  cv::Mat homography = estimate_homography(pairs);
  if (homography.empty()) return refuse(kNoHomography);
  return homography;
}

std::string current_failure_text() {
  try {
    throw;
  } catch (const cv::Exception& error) {
    return std::string(is_over_pixel_budget(error) ? kImageTooLarge : error.what());
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::string(kUnknownError);
  }
}

AlignResult align_images(std::span<const std::uint8_t> base,
                         std::span<const std::uint8_t> compare) {
  return guarded([&] { return run_pipeline(decode_images(base, compare)); });
}

AlignResult align_decoded(const std::function<ImagePair()>& decode) {
  return guarded([&] { return run_pipeline(decode()); });
}

}  // namespace ornivo::align
