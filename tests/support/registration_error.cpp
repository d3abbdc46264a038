#include "support/registration_error.hpp"

#include <opencv2/imgproc.hpp>

namespace ornivo::testing {

double worst_quadrant_shift(const cv::Mat& aligned, const cv::Mat& base) {
  cv::Mat a, b;
  cv::cvtColor(aligned, a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(base, b, cv::COLOR_BGR2GRAY);
  a.convertTo(a, CV_32F);
  b.convertTo(b, CV_32F);
  double worst = 0;
  const int w = base.cols / 2, h = base.rows / 2;
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      // Stay clear of the outer margin, where the warped image may not reach.
      const cv::Rect quadrant(qx * w + w / 8, qy * h + h / 8, w * 3 / 4, h * 3 / 4);
      const cv::Point2d shift = cv::phaseCorrelate(b(quadrant), a(quadrant));
      worst = std::max(worst, std::hypot(shift.x, shift.y));
    }
  }
  return worst;
}

}  // namespace ornivo::testing
