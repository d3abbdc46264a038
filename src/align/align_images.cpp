/*
 * Turns two images into one PNG of the compare image warped into the base image's frame, or into a
 * failure text. Both entry points differ only in how they obtain the pixels, then share one
 * pipeline: reserve memory, estimate the homography, warp, encode. Expected failures travel as
 * error values, while exceptions from a stage are caught at the entry point and become the same
 * kind of result.
 */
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

// Library messages may hold arbitrary bytes, so the text is made valid UTF-8 here, as CommandError
// promises.
AlignResult fail(std::string_view text) {
  return std::unexpected(CommandError{text::to_valid_utf8(text)});
}

AlignResult run_pipeline(const ImagePair& images, std::stop_token stop) {
  const auto cancelled = [&] { return stop.stop_requested(); };
  if (cancelled()) return fail(kAlignmentCancelled);
  if (images.base.empty() || images.compare.empty()) return fail(kUndecodableImage);
  // Held to the end: runs started together must not all count the same free memory.
  const auto reservation = reserve_alignment_memory(images, stop);
  // Checked before the reservation itself, so a wait ended by a stop is reported as cancelled and
  // not as a memory shortage.
  if (cancelled()) return fail(kAlignmentCancelled);
  if (!reservation) return fail(kNotEnoughMemory);
  const std::expected<cv::Mat, CommandError> homography = estimate_alignment(images, stop);
  // Passed on unchanged: the estimate has already made its text valid UTF-8.
  if (!homography) return std::unexpected(homography.error());
  const cv::Mat aligned = warp_onto_base(images.compare, *homography, images.base.size());
  if (cancelled()) return fail(kAlignmentCancelled);
  std::vector<std::uint8_t> png;
  if (!encode_png(aligned, png)) return fail(kEncodeFailed);
  // Encoded but no longer wanted: not handed on.
  if (cancelled()) return fail(kAlignmentCancelled);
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

std::optional<platform::MemoryReservation> reserve_alignment_memory(const ImagePair& images,
                                                                    std::stop_token stop) {
  // total() counts pixels, not bytes or channels: a 4000 x 3000 image enters as 12,000,000.
  return platform::reserve_memory(
      bytes_still_needed(kAlignmentBytesPerInputPixel, images.base.total(), images.compare.total()),
      platform::kReservationPatience, stop);
}

std::expected<cv::Mat, CommandError> estimate_alignment(const ImagePair& images,
                                                        std::stop_token stop) {
  const auto refuse = [](std::string_view text) {
    return std::unexpected(CommandError{text::to_valid_utf8(text)});
  };
  const auto cancelled = [&] { return stop.stop_requested(); };
  const ImagePair grey = to_grey(images);
  if (cancelled()) return refuse(kAlignmentCancelled);
  FeaturePair features = detect_features(grey, choose_detection_order(grey), stop);
  // Must come before the keypoint counts: a stop between the two detections leaves the base
  // features empty, which would otherwise read as too few keypoints.
  if (cancelled()) return refuse(kAlignmentCancelled);
  if (features.compare.keypoints.size() < kMinKeypoints ||
      features.base.keypoints.size() < kMinKeypoints) {
    return refuse(kTooFewKeypoints);
  }

  std::vector<cv::DMatch> matches = match_features(features);
  if (cancelled()) return refuse(kAlignmentCancelled);
  if (matches.size() < kMinMatches) return refuse(kTooFewMatches);

  // Compare points are the source and base points the destination, the direction the warp needs.
  // The matches are moved from, so their count is tested before this.
  const PointPairs pairs =
      select_point_pairs(std::move(matches), features.compare.keypoints, features.base.keypoints);
  cv::Mat homography = estimate_homography(pairs);
  if (cancelled()) return refuse(kAlignmentCancelled);
  if (homography.empty()) return refuse(kNoHomography);
  return homography;
}

std::string current_failure_text() {
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight this terminates the
    // process. cv::Exception derives from std::exception, so its handler has to stand first.
    throw;
  } catch (const cv::Exception& error) {
    return std::string(is_over_pixel_budget(error) ? kImageTooLarge : error.what());
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::string(kUnknownError);
  }
}

AlignResult align_images(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare,
                         std::stop_token stop) {
  return guarded([&] {
    if (stop.stop_requested()) return fail(kAlignmentCancelled);
    // Decoding happens inside the guarded body, so an exception from it also becomes a failure
    // text.
    return run_pipeline(decode_images(base, compare), stop);
  });
}

AlignResult align_decoded(const std::function<ImagePair()>& decode, std::stop_token stop) {
  return guarded([&] { return run_pipeline(decode(), stop); });
}

}  // namespace ornivo::align
