#include "align/difference_stages.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace ornivo::align {

cv::Mat place_compare(const cv::Mat& compare, Placement placement, cv::Size base_size) {
  const double s = placement.scale;
  if (s == 1 && placement.x == 0 && placement.y == 0 && compare.size() == base_size) return compare;
  // The workspace scales the layer about its top-left corner, so compare pixel
  // u covers base [x + s*u, x + s*(u+1)); OpenCV's samples sit at pixel
  // centres, hence the half-pixel term.
  const cv::Matx23d to_base(s, 0, placement.x + (s - 1) / 2, 0, s, placement.y + (s - 1) / 2);
  cv::Mat placed;
  cv::warpAffine(compare, placed, to_base, base_size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(255));
  return placed;
}

cv::Mat changed_mask(const cv::Mat& base, const cv::Mat& placed, int tolerance) {
  cv::Mat difference;
  cv::absdiff(base, placed, difference);
  std::array<cv::Mat, 3> channels;
  cv::split(difference, channels.data());
  cv::max(channels[0], channels[1], channels[0]);
  cv::max(channels[0], channels[2], channels[0]);
  cv::Mat changed;
  cv::threshold(channels[0], changed, tolerance, 255, cv::THRESH_BINARY);
  return changed;
}

cv::Mat drop_thin_differences(const cv::Mat& changed) {
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, {kThinDifferenceWidth, kThinDifferenceWidth});
  cv::Mat opened;
  cv::morphologyEx(changed, opened, cv::MORPH_OPEN, kernel);
  return opened;
}

cv::Mat drop_specks(const cv::Mat& changed) {
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8, CV_32S);
  std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 0);
  bool any_dropped = false;
  for (int i = 1; i < count; ++i) {
    const bool large = stats.at<int>(i, cv::CC_STAT_AREA) >= static_cast<int>(kMinSpeckPixels);
    keep[static_cast<std::size_t>(i)] = large ? 255 : 0;
    any_dropped = any_dropped || !large;
  }
  if (!any_dropped) return changed;
  cv::Mat kept(changed.size(), CV_8U);
  for (int r = 0; r < changed.rows; ++r) {
    const auto* label = labels.ptr<std::int32_t>(r);
    auto* out = kept.ptr<std::uint8_t>(r);
    for (int c = 0; c < changed.cols; ++c) out[c] = keep[static_cast<std::size_t>(label[c])];
  }
  return kept;
}

Differences group_regions(const cv::Mat& changed, int group_distance) {
  Differences found;
  if (cv::countNonZero(changed) == 0) return found;

  // Each changed pixel grows into a square of the grouping distance, so two
  // pixels at most that far apart touch and land in one component.
  cv::Mat grown;
  if (group_distance > 1) {
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_RECT, {group_distance, group_distance});
    cv::dilate(changed, grown, kernel);
  } else {
    grown = changed;
  }
  cv::Mat labels;
  const int count = cv::connectedComponents(grown, labels, 8, CV_32S);

  // Boxes and counts of the changed pixels themselves, not of the grown area.
  struct Box {
    int left = std::numeric_limits<int>::max();
    int top = std::numeric_limits<int>::max();
    int right = -1;
    int bottom = -1;
    std::uint64_t pixels = 0;
  };
  std::vector<Box> boxes(static_cast<std::size_t>(count));
  for (int r = 0; r < changed.rows; ++r) {
    const auto* mask = changed.ptr<std::uint8_t>(r);
    const auto* label = labels.ptr<std::int32_t>(r);
    for (int c = 0; c < changed.cols; ++c) {
      if (mask[c] == 0) continue;
      Box& box = boxes[static_cast<std::size_t>(label[c])];
      box.left = std::min(box.left, c);
      box.right = std::max(box.right, c);
      box.top = std::min(box.top, r);
      box.bottom = r;
      ++box.pixels;
    }
  }
  boxes.erase(boxes.begin());  // the background
  // Groups can wrap round each other (a moved block leaves a frame of text
  // ends around a gap); one region on screen inside another is one region.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        Box& a = boxes[i];
        const Box& b = boxes[j];
        if (b.left > a.right || a.left > b.right || b.top > a.bottom || a.top > b.bottom) continue;
        a.left = std::min(a.left, b.left);
        a.top = std::min(a.top, b.top);
        a.right = std::max(a.right, b.right);
        a.bottom = std::max(a.bottom, b.bottom);
        a.pixels += b.pixels;
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        --j;
      }
    }
  }
  for (const Box& box : boxes) {
    if (box.pixels < kMinRegionPixels) continue;
    found.regions.push_back(
        {box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1, box.pixels});
    found.changed_pixels += box.pixels;
  }
  std::sort(found.regions.begin(), found.regions.end(),
            [](const DifferenceRegion& a, const DifferenceRegion& b) {
              return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
  return found;
}

}  // namespace ornivo::align
