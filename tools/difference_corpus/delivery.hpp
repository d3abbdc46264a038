#pragma once
// How a page reaches the finder: as a PNG, re-saved as a JPEG, or printed and
// scanned.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "difference_corpus/random.hpp"

namespace ornivo::corpus {

struct ScanParameters {
  double rotation_deg = 0;  // counter-clockwise
  double scale = 1;
  double shift_x = 0;  // pixels, on top of centring the page in the scan
  double shift_y = 0;
  double blur_sigma = 0;
  double noise_sigma = 0;
  double paper = 255;  // white and black of the page become these levels
  double ink = 0;
  int quality = 90;  // of the JPEG the scanner writes
  std::uint64_t noise_seed = 0;
};

// Within the ranges a flatbed scan of a proof gives: up to 1 degree, 2 % of
// scale, a few pixels of shift, blur sigma up to 0.8, noise sigma up to 5,
// paper 235-245, ink 25-50, JPEG quality 85-95.
ScanParameters draw_scan_parameters(Random& rng, double dpi);

// The page as the scanner returns it: a little larger than the page, which
// sits inside it turned, scaled, blurred, levelled and noisy (8-bit BGR,
// before the JPEG).
cv::Mat scan(const cv::Mat& page, const ScanParameters& parameters);

// PNG with a pHYs chunk stating `dpi`.
std::vector<std::uint8_t> png_with_dpi(const cv::Mat& image, double dpi);
// JPEG whose JFIF header states `dpi`.
std::vector<std::uint8_t> jpeg_with_dpi(const cv::Mat& image, int quality, double dpi);

}  // namespace ornivo::corpus
