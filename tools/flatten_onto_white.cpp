#include "flatten_onto_white.hpp"

#include <climits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "align/decode_limits.hpp"

namespace ornivo::tools {
namespace {

// Source-over onto white in the image's own sample range, then down to 8 bits:
// out = c * a + white * (1 - a).
cv::Mat composite_onto_white(const cv::Mat& image) {
  const double full = image.depth() == CV_16U ? 65535.0 : image.depth() == CV_8U ? 255.0 : 1.0;
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  cv::Mat alpha;
  planes.back().convertTo(alpha, CV_32F, 1.0 / full);
  planes.pop_back();
  cv::Mat inverse = 1.0 - alpha;
  std::vector<cv::Mat> out(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    cv::Mat colour;
    planes[i].convertTo(colour, CV_32F, 255.0 / full);
    cv::Mat mixed = colour.mul(alpha) + inverse * 255.0;
    mixed.convertTo(out[i], CV_8U);  // rounds and saturates
  }
  if (out.size() == 1) out = {out[0], out[0], out[0]};
  cv::Mat merged;
  cv::merge(out, merged);
  return merged;
}

}  // namespace

std::vector<std::uint8_t> flatten_onto_white(std::vector<std::uint8_t> file) {
  try {
    if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return file;
    const cv::Mat raw(1, static_cast<int>(file.size()), CV_8UC1, file.data());
    cv::Mat image;
    {
      const align::DecodeScratchScope scratch;
      image = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
    }
    const bool has_alpha = image.channels() == 2 || image.channels() == 4;
    if (image.empty() || !has_alpha) return file;
    const cv::Mat flat = composite_onto_white(image);
    image.release();
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", flat, png)) return file;
    return png;
  } catch (...) {
    // The engine decodes the original and reports the problem in its own words.
    return file;
  }
}

}  // namespace ornivo::tools
