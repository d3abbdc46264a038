/*
 * Cuts a region with its surroundings out of two images of one size and makes three PNG pictures
 * of it. The images and the region are checked first, then the area and the shown size are worked
 * out once and used for all three pictures, so that they line up side by side. Failures come back
 * as an error value.
 */
#include "review/region_crops.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "review/review_record.hpp"

namespace ornivo::review {
namespace {

// Grey when every pixel's channels agree (a text page): a third of the bytes.
cv::Mat compact(const cv::Mat& bgr) {
  // Blue equal to green and green equal to red is enough to call a pixel grey; one coloured pixel
  // keeps the whole picture in colour.
  std::vector<cv::Mat> channels;
  cv::split(bgr, channels);
  if (cv::countNonZero(channels[0] != channels[1]) == 0 &&
      cv::countNonZero(channels[1] != channels[2]) == 0) {
    return channels[0];
  }
  return bgr;
}

std::vector<std::uint8_t> png(const cv::Mat& image) {
  std::vector<std::uint8_t> bytes;
  // Small pictures of mostly paper: the slower filters pay for themselves.
  cv::imencode(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, 6});
  return bytes;
}

cv::Mat shrink(const cv::Mat& image, cv::Size shown) {
  if (image.size() == shown) return image;
  cv::Mat out;
  cv::resize(image, out, shown, 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace

// 300 dpi gives 48 pixels; 72 dpi gives 12, which is raised to 16.
int crop_margin(double dpi) {
  return std::max(16, static_cast<int>(std::lround(24 * dpi / 150)));
}

std::expected<RegionCrops, align::CommandError> crop_region(const cv::Mat& base,
                                                            const cv::Mat& placed,
                                                            const align::DifferenceRegion& region,
                                                            double dpi) {
  const cv::Rect frame({}, base.size());
  const cv::Rect box(region.x, region.y, region.width, region.height);
  if (base.type() != CV_8UC3 || placed.type() != CV_8UC3 || placed.size() != base.size() ||
      (box & frame).area() <= 0) {
    return std::unexpected(align::CommandError{std::string(kInvalidReviewText)});
  }
  try {
    const int margin = crop_margin(dpi);
    RegionCrops crops;
    crops.area =
        cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) &
        frame;
    const double longer = std::max(crops.area.width, crops.area.height);
    // An area of 720 x 90 gets the factor 0.5 and is shown at 360 x 45. A very thin one could
    // round to 0, hence the minimum of 1.
    const double factor = std::min(1.0, kMaxCropSide / longer);
    crops.shown = {std::max(1, static_cast<int>(std::lround(crops.area.width * factor))),
                   std::max(1, static_cast<int>(std::lround(crops.area.height * factor)))};
    const cv::Mat base_crop = base(crops.area);
    const cv::Mat compare_crop = placed(crops.area);
    cv::Mat difference;
    cv::absdiff(base_crop, compare_crop, difference);
    // One row per pixel with its three channels as columns, so that reducing each row leaves the
    // largest: (3, 40, 10) becomes 40, and 215 once inverted. The second reshape restores the
    // picture's rows.
    difference = difference.reshape(1, difference.total());
    cv::reduce(difference, difference, 1, cv::REDUCE_MAX);
    difference = difference.reshape(1, crops.area.height);
    cv::bitwise_not(difference, difference);
    crops.base_png = png(compact(shrink(base_crop, crops.shown)));
    crops.compare_png = png(compact(shrink(compare_crop, crops.shown)));
    crops.difference_png = png(shrink(difference, crops.shown));
    return crops;
  } catch (...) {
    return std::unexpected(align::CommandError{align::current_failure_text()});
  }
}

}  // namespace ornivo::review
