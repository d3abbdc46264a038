/*
 * Turns two encoded images into a list of difference regions, and reports bad input and exceptions
 * as CommandError values. Bytes are decoded into a pair, the compare image is optionally warped
 * onto the base, and prepare_search does the per-pixel comparison at one placement. The resulting
 * maps are held by a PreparedSearch, whose search only thresholds and groups them, so new settings
 * need no new comparison but a new placement does. The validators run ahead of the work they
 * protect. Everything after decoding is expressed in the base image's pixel frame.
 */
#include "align/find_differences.hpp"

#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include <opencv2/core.hpp>

#include "align/alignment_stages.hpp"
#include "align/decode_limits.hpp"
#include "align/difference_stages.hpp"
#include "align/image_resolution.hpp"
#include "platform/memory_reservation.hpp"
#include "text/utf8.hpp"

namespace ornivo::align {
namespace {

// Text taken from an exception may hold any bytes, so it is made valid UTF-8 before it goes into
// an error.
CommandError failure(std::string_view text) {
  return CommandError{text::to_valid_utf8(text)};
}

// The pixels a placed compare image's edge may blend with the fill.
constexpr int kCoverageMargin = 2;

// Runs `body` and turns whatever it throws, OpenCV errors and failed allocations included, into
// the error side of `Result`. The failure text is fetched inside the handler, while the exception
// is still the current one.
template <class Result, class Body>
Result guarded(Body&& body) {
  try {
    return body();
  } catch (...) {
    return std::unexpected(failure(current_failure_text()));
  }
}

}  // namespace

std::string_view kind_name(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::kRemoved:
      return "removed";
    case DifferenceKind::kAdded:
      return "added";
    case DifferenceKind::kChanged:
      // Leaves the switch for the shared return below, which also gives a value outside the
      // enumeration a name.
      break;
  }
  return "changed";
}

// Both limits are inclusive and the first broken rule is the one reported. Only the number of
// ignore rectangles is checked here; their positions need the image size, which ignore_error gets.
std::optional<std::string_view> settings_error(const DifferenceSettings& settings) {
  if (settings.tolerance < 0 || settings.tolerance > kMaxTolerance) return kToleranceOutOfRange;
  if (settings.group_distance < 0 || settings.group_distance > kMaxGroupDistance) {
    return kGroupDistanceOutOfRange;
  }
  if (settings.ignore.size() > kMaxIgnoreRects) return kTooManyIgnoreRects;
  return std::nullopt;
}

std::optional<std::string_view> placement_error(Placement placement) {
  // NaN compares false with both bounds and would pass the range tests alone, hence isfinite
  // first.
  if (!std::isfinite(placement.scale) || placement.scale < kMinScale ||
      placement.scale > kMaxScale) {
    return kScaleOutOfRange;
  }
  if (!std::isfinite(placement.x) || !std::isfinite(placement.y) ||
      std::abs(placement.x) > kMaxShift || std::abs(placement.y) > kMaxShift) {
    return kShiftOutOfRange;
  }
  return std::nullopt;
}

// A rectangle must have an area and lie wholly inside the image, though it may touch the edge: at
// width 100, x 90 with width 10 passes (sum 100) and width 11 fails. An empty list passes.
std::optional<std::string_view> ignore_error(const std::vector<IgnoreRect>& ignore, int width,
                                             int height) {
  if (ignore.size() > kMaxIgnoreRects) return kTooManyIgnoreRects;
  for (const IgnoreRect& rect : ignore) {
    // 64-bit sums: x + width must not wrap.
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
        static_cast<long long>(rect.x) + rect.width > width ||
        static_cast<long long>(rect.y) + rect.height > height) {
      return kIgnoreOutOfRange;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> dpi_error(double dpi) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(dpi >= kMinDeclaredDpi && dpi <= kMaxDeclaredDpi)) return kDpiOutOfRange;
  return std::nullopt;
}

DecodedPairResult decode_pair(std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> compare) {
  return guarded<DecodedPairResult>([&]() -> DecodedPairResult {
    auto pair = std::make_shared<DecodedPair>();
    pair->images = decode_images(base, compare);
    if (pair->images.base.empty() || pair->images.compare.empty()) {
      return std::unexpected(failure(kUndecodableImage));
    }
    // The resolution comes from the base alone, because sizes and radii are later applied in its
    // frame.
    pair->dpi = declared_dpi(base).value_or(kDefaultDpi);
    return pair;
  });
}

DecodedPairResult decode_aligned_pair(std::span<const std::uint8_t> base,
                                      std::span<const std::uint8_t> compare) {
  DecodedPairResult decoded = decode_pair(base, compare);
  if (!decoded) return decoded;
  DecodedPair pair = **decoded;
  // The copy above shares its pixel buffers with the decoded pair. Dropping that pair leaves the
  // copy as the holder, so align_pair can free the unwarped compare image once it is replaced.
  decoded = {};
  return align_pair(std::move(pair));
}

DecodedPairResult align_pair(DecodedPair decoded, std::stop_token stop) {
  return guarded<DecodedPairResult>([&]() -> DecodedPairResult {
    auto pair = std::make_shared<DecodedPair>(std::move(decoded));
    const auto reservation = reserve_alignment_memory(pair->images, stop);
    // Tested before the reservation, so that a stop which leaves it empty is reported as a
    // cancellation and not as a lack of memory.
    if (stop.stop_requested()) return std::unexpected(failure(kAlignmentCancelled));
    if (!reservation) return std::unexpected(failure(kNotEnoughMemory));
    std::expected<cv::Mat, CommandError> homography = estimate_alignment(pair->images, stop);
    if (!homography) return std::unexpected(std::move(homography.error()));
    // A mask of 255 the size of the compare image, made before that image is replaced by its
    // warped form in the base's size. Warped the same way, it records which base pixels the
    // compare image really reaches.
    const cv::Mat own(pair->images.compare.size(), CV_8U, cv::Scalar(255));
    pair->images.compare =
        warp_onto_base(pair->images.compare, *homography, pair->images.base.size());
    // Nearest-neighbour sampling keeps the mask at 0 or 255, with no blended values at its border.
    cv::warpPerspective(own, pair->compare_coverage, *homography, pair->images.base.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return pair;
  });
}

std::expected<PreparedSearch, CommandError> prepare_search(const DecodedPair& pair,
                                                           Placement placement) {
  if (const auto error = placement_error(placement)) return std::unexpected(failure(*error));
  return guarded<std::expected<PreparedSearch, CommandError>>(
      [&]() -> std::expected<PreparedSearch, CommandError> {
        const cv::Mat& base = pair.images.base;
        // Held until the lambda returns, so it spans the whole comparison, the second look at
        // faint marks included.
        const auto reservation = platform::reserve_memory(bytes_still_needed(
            kDifferenceBytesPerInputPixel, base.total(), pair.images.compare.total()));
        if (!reservation) return std::unexpected(failure(kNotEnoughMemory));
        const cv::Mat coverage = placed_coverage(pair, placement, kCoverageMargin);
        // Copies only the matrix header; the pixels are still the pair's. match_appearance must
        // therefore give this header a new buffer rather than write into it, since
        // confirm_faint_marks reads `base` again as decoded.
        cv::Mat soft_base = base;
        cv::Mat soft_placed = place_compare(pair.images.compare, placement, base.size());
        Appearance fitted;
        match_appearance(soft_base, soft_placed, coverage, common_blur(pair.dpi), &fitted);
        auto maps = std::make_shared<PreparedSearch::Maps>(
            compare_pair(soft_base, soft_placed, coverage, tolerance_radius(pair.dpi)));
        // What follows reads the pair as it came.
        soft_base.release();
        // Frees the working copies before the faint marks are looked at, which lowers the peak
        // memory.
        soft_placed.release();
        maps->min_mark_pixels = smallest_mark_pixels(pair.dpi);
        // The same raster has no noise of its own: all that differs is edits.
        if (!fitted.same_raster) {
          // Has to come before confirm_faint_marks, whose lower limit is faint_share of this
          // value.
          maps->noise_floor = noise_floor(maps->excess, coverage);
          maps->local_floor = local_floor(maps->excess);
          confirm_faint_marks(base, pair.images.compare, placement, fitted, common_blur(pair.dpi),
                              pair.dpi, faint_share(maps->noise_floor), *maps);
        }
        return PreparedSearch(std::move(maps));
      });
}

DifferenceResult PreparedSearch::search(const DifferenceSettings& settings) const {
  if (const auto error = settings_error(settings)) return std::unexpected(failure(*error));
  // The excess map has the base image's size, so ignore rectangles are given in base pixels.
  if (const auto error = ignore_error(settings.ignore, maps_->excess.cols, maps_->excess.rows)) {
    return std::unexpected(failure(*error));
  }
  return guarded<DifferenceResult>(
      [&]() -> DifferenceResult { return group_regions(*maps_, settings); });
}

// One-shot form of decode_pair, prepare_search and search, without the alignment step. Ignore
// rectangles that reach off the page are refused only in search, since the page size is unknown
// until the base is decoded.
DifferenceResult find_differences(std::span<const std::uint8_t> base,
                                  std::span<const std::uint8_t> compare, Placement placement,
                                  DifferenceSettings settings) {
  // Checked before anything is decoded: a bad setting costs no work.
  if (const auto error = settings_error(settings)) return std::unexpected(failure(*error));
  if (const auto error = placement_error(placement)) return std::unexpected(failure(*error));
  const DecodedPairResult pair = decode_pair(base, compare);
  if (!pair) return std::unexpected(pair.error());
  const std::expected<PreparedSearch, CommandError> prepared = prepare_search(**pair, placement);
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->search(settings);
}

}  // namespace ornivo::align
