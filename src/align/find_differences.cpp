#include "align/find_differences.hpp"

#include <cmath>
#include <exception>

#include <opencv2/core.hpp>

#include "align/alignment_stages.hpp"
#include "align/decode_limits.hpp"
#include "align/difference_stages.hpp"
#include "platform/memory_reservation.hpp"
#include "text/utf8.hpp"

namespace ornivo::align {
namespace {

DifferenceResult fail(std::string_view text) {
  return std::unexpected(CommandError{text::to_valid_utf8(text)});
}

DifferenceResult run_search(std::span<const std::uint8_t> base_bytes,
                            std::span<const std::uint8_t> compare_bytes, Placement placement,
                            DifferenceSettings settings) {
  const ImagePair images = decode_images(base_bytes, compare_bytes);
  if (images.base.empty() || images.compare.empty()) return fail(kUndecodableImage);
  const auto reservation = platform::reserve_memory(bytes_still_needed(
      kDifferenceBytesPerInputPixel, images.base.total(), images.compare.total()));
  if (!reservation) return fail(kNotEnoughMemory);
  const cv::Mat placed = place_compare(images.compare, placement, images.base.size());
  const cv::Mat changed = changed_mask(images.base, placed, settings.tolerance);
  return group_regions(drop_specks(drop_thin_differences(changed)), settings.group_distance);
}

}  // namespace

DifferenceResult find_differences(std::span<const std::uint8_t> base,
                                  std::span<const std::uint8_t> compare, Placement placement,
                                  DifferenceSettings settings) {
  // Checked before anything is decoded: a bad setting costs no work.
  if (settings.tolerance < 0 || settings.tolerance > kMaxTolerance) {
    return fail(kToleranceOutOfRange);
  }
  if (settings.group_distance < 0 || settings.group_distance > kMaxGroupDistance) {
    return fail(kGroupDistanceOutOfRange);
  }
  if (!std::isfinite(placement.scale) || placement.scale < kMinScale ||
      placement.scale > kMaxScale) {
    return fail(kScaleOutOfRange);
  }
  if (!std::isfinite(placement.x) || !std::isfinite(placement.y) ||
      std::abs(placement.x) > kMaxShift || std::abs(placement.y) > kMaxShift) {
    return fail(kShiftOutOfRange);
  }
  try {
    return run_search(base, compare, placement, settings);
  } catch (...) {
    return fail(current_failure_text());
  }
}

}  // namespace ornivo::align
