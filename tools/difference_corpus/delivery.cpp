/*
 * Makes the copies that are compared with a base page, and the encoded bytes of both.
 * draw_scan_parameters picks the settings of one scan, scan applies them to the pixels in floating
 * point, and the two encoders put the resolution into the file header by editing the bytes OpenCV
 * wrote. The encoders know nothing of the scan, so the caller passes its JPEG quality on to
 * jpeg_with_dpi.
 */
#include "difference_corpus/delivery.hpp"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/png_writer.hpp"

namespace ornivo::corpus {

ScanParameters draw_scan_parameters(Random& rng, double dpi) {
  ScanParameters p;
  // Each call takes the next value from rng, so reordering or adding a draw changes the later
  // settings for the same seed.
  p.rotation_deg = rng.uniform(-1, 1);
  p.scale = rng.uniform(0.98, 1.02);
  const double shift = 4 * dpi / 300;
  p.shift_x = rng.uniform(-shift, shift);
  p.shift_y = rng.uniform(-shift, shift);
  p.blur_sigma = rng.uniform(0.3, 0.8);
  p.noise_sigma = rng.uniform(2, 5);
  p.paper = rng.uniform(235, 245);
  p.ink = rng.uniform(25, 50);
  p.quality = rng.integer(85, 95);
  p.noise_seed = rng.next();
  return p;
}

cv::Mat scan(const cv::Mat& page, const ScanParameters& p) {
  // Room for the page turned by a degree and scaled by 2 %, plus the shift.
  const int margin = static_cast<int>(std::ceil(0.025 * std::max(page.cols, page.rows))) + 8;
  const cv::Size canvas(page.cols + 2 * margin, page.rows + 2 * margin);
  const cv::Point2f centre(page.cols / 2.0f, page.rows / 2.0f);
  cv::Mat transform = cv::getRotationMatrix2D(centre, p.rotation_deg, p.scale);
  // The rotation keeps the page's centre in place; adding the margin moves that centre to the
  // middle of the larger canvas.
  transform.at<double>(0, 2) += margin + p.shift_x;
  transform.at<double>(1, 2) += margin + p.shift_y;

  cv::Mat levels;
  page.convertTo(levels, CV_32FC3);
  cv::Mat warped;
  cv::warpAffine(levels, warped, transform, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(255));
  if (p.blur_sigma > 0) cv::GaussianBlur(warped, warped, {0, 0}, p.blur_sigma);
  // Black becomes ink and white becomes paper: with ink 40 and paper 240, level 0 gives 40 and 255
  // gives 240.
  warped = warped * ((p.paper - p.ink) / 255.0) + cv::Scalar::all(p.ink);
  cv::Mat noise(canvas, CV_32FC3);
  cv::RNG(p.noise_seed)
      .fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(p.noise_sigma));
  warped += noise;
  cv::Mat out;
  warped.convertTo(out, CV_8UC3);  // rounds and saturates
  return out;
}

std::vector<std::uint8_t> png_with_dpi(const cv::Mat& image, double dpi) {
  std::vector<std::uint8_t> plain;
  if (!cv::imencode(".png", image, plain)) throw std::runtime_error("cannot encode a PNG");
  // The signature and IHDR come first (8 + 25 bytes); pHYs must precede IDAT.
  constexpr std::size_t kAfterHeader = 33;
  std::vector<std::uint8_t> out(plain.begin(), plain.begin() + kAfterHeader);
  // 300 dpi gives 11811 pixels per metre, stored high byte first as 00 00 2E 23, once for x and
  // once for y.
  const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  std::vector<std::uint8_t> phys;
  for (int i = 0; i < 2; ++i) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      phys.push_back(static_cast<std::uint8_t>(per_metre >> shift));
    }
  }
  phys.push_back(1);  // unit: the metre
  ornivo::testing::append_chunk(out, "pHYs", phys);
  out.insert(out.end(), plain.begin() + kAfterHeader, plain.end());
  return out;
}

std::vector<std::uint8_t> jpeg_with_dpi(const cv::Mat& image, int quality, double dpi) {
  std::vector<std::uint8_t> out;
  if (!cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality})) {
    throw std::runtime_error("cannot encode a JPEG");
  }
  // SOI, then the JFIF APP0 segment: units at byte 13, densities at 14-17.
  const bool jfif = out.size() > 18 && out[2] == 0xFF && out[3] == 0xE0 && out[6] == 'J' &&
                    out[7] == 'F' && out[8] == 'I' && out[9] == 'F' && out[10] == 0;
  // The density is overwritten in place at fixed offsets, so with any other header these writes
  // would damage unrelated bytes.
  if (!jfif) throw std::runtime_error("the JPEG encoder wrote no JFIF header");
  const auto density = static_cast<std::uint16_t>(std::lround(dpi));
  out[13] = 1;  // dots per inch
  for (int at : {14, 16}) {
    out[at] = static_cast<std::uint8_t>(density >> 8);
    out[at + 1] = static_cast<std::uint8_t>(density & 0xFF);
  }
  return out;
}

}  // namespace ornivo::corpus
