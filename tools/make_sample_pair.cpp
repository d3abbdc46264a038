// ornivo-sample-pair DIR: writes page.png (an A5-sized page at 150 dpi) and
// scan.jpg (the same page rotated, rescaled and slightly tilted, as a scanner
// would return it) into DIR.

#include <filesystem>
#include <iostream>
#include <string_view>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/synthetic_images.hpp"

// Draws one synthetic page and warps a copy of it through a fixed 3x3 matrix, so that the two
// pictures written differ by a known rotation, scale, shift and tilt.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << "Usage: ornivo-sample-pair DIR\n"
                 "Write a sample pair into DIR (made if missing): page.png, an A5 page at\n"
                 "150 dpi, and scan.jpg, the same page as a scanner would return it.\n";
    return std::cout.flush() ? 0 : 2;
  }
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::cerr << "usage: ornivo-sample-pair DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const cv::Mat page = ornivo::testing::draw_document_page({874, 1240});
  cv::Mat scan_from_page = cv::Mat::eye(3, 3, CV_64F);
  // Turns 4 degrees clockwise and scales by 1.18 about the page's centre, half of 874 by 1240. The
  // 2x3 result fills the top two rows; the identity's last row stays.
  cv::getRotationMatrix2D({437.f, 620.f}, -4.0, 1.18).copyTo(scan_from_page.rowRange(0, 2));
  scan_from_page.at<double>(0, 2) += 60;
  scan_from_page.at<double>(1, 2) += 90;
  // The tilt: the divisor grows with x, from 1 at the left edge to about 1.017 at x = 874.
  scan_from_page.at<double>(2, 0) = 2e-5;
  const cv::Mat scan = ornivo::testing::warp_onto_white(page, scan_from_page, {1100, 1500});
  const bool ok = cv::imwrite((dir / "page.png").string(), page) &&
                  cv::imwrite((dir / "scan.jpg").string(), scan, {cv::IMWRITE_JPEG_QUALITY, 88});
  if (!ok) {
    std::cerr << "ornivo-sample-pair: cannot write into " << dir << "\n";
    return 2;
  }
  return 0;
}
