/*
 * Draws pseudo-random pages and photos, and wraps the encoding, decoding and warping that tests
 * apply to them. Each drawing seeds its own generator from a constant plus the variant, so a
 * picture does not depend on what was drawn before it. The sequence of random draws is part of the
 * result: adding, removing or moving one changes what follows it.
 */
#include "support/synthetic_images.hpp"

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace ornivo::testing {

cv::Mat draw_document_page(cv::Size size, std::uint64_t variant) {
  cv::Mat page(size, CV_8UC3, cv::Scalar::all(255));
  cv::RNG rng(0x0A11CE + variant);
  // A page 1600 wide gets unit 2 and a margin of 80, so text keeps its proportion to the width at
  // any resolution.
  const double unit = size.width / 800.0;  // layout scales with the page
  const int margin = static_cast<int>(40 * unit);
  int y = margin;
  while (y < size.height - margin) {
    const double font_scale = unit * rng.uniform(0.5, 1.1);
    const int thickness = std::max(1, static_cast<int>(unit * rng.uniform(1.0, 2.2)));
    const int line_height = static_cast<int>(30 * font_scale) + static_cast<int>(6 * unit);
    // putText takes the baseline of the text as its origin, so y moves down by a line before the
    // words are drawn.
    y += line_height;
    int x = margin;
    while (x < size.width - margin) {
      std::string word;
      const int letters = rng.uniform(2, 9);
      for (int i = 0; i < letters; ++i) {
        // The upper bound is exclusive: 0 to 25 give a to z, 26 to 51 give A to Z, and 52 to 61
        // give the digits.
        const int pick = rng.uniform(0, 62);
        word += static_cast<char>(pick < 26   ? 'a' + pick
                                  : pick < 52 ? 'A' + pick - 26
                                              : '0' + pick - 52);
      }
      int baseline = 0;
      const cv::Size extent =
          cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, font_scale, thickness, &baseline);
      // The word that does not fit is dropped and ends the line; the next line starts with a new
      // one.
      if (x + extent.width > size.width - margin) break;
      cv::putText(page, word, {x, y}, cv::FONT_HERSHEY_SIMPLEX, font_scale, cv::Scalar::all(0),
                  thickness, cv::LINE_AA);
      x += extent.width + static_cast<int>(12 * unit);
    }
    // About one line in eight is followed by a box. Text resumes from its lower edge, so later
    // lines do not run through it.
    if (rng.uniform(0, 8) == 0) {
      y += static_cast<int>(12 * unit);
      const cv::Point a(margin + rng.uniform(0, size.width / 3), y);
      const cv::Point b(a.x + rng.uniform(size.width / 6, size.width / 2),
                        y + rng.uniform(10, 60) * unit);
      cv::rectangle(page, a, b, cv::Scalar::all(0), std::max(1, static_cast<int>(unit)));
      y = b.y;
    }
  }
  return page;
}

cv::Mat draw_photo(cv::Size size, std::uint64_t variant) {
  cv::RNG rng(0xF070 + variant);
  cv::Mat photo(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r) {
    auto* row = photo.ptr<cv::Vec3b>(r);
    for (int c = 0; c < size.width; ++c) {
      // In BGR order, blue grows to the right, green grows downwards, and red swings between 28
      // and 228 along the diagonals.
      row[c] = cv::Vec3b(static_cast<uchar>(255.0 * c / size.width),
                         static_cast<uchar>(255.0 * r / size.height),
                         static_cast<uchar>(128 + 100 * std::sin((r + c) * 0.01)));
    }
  }
  // Shapes at every scale, mostly small, as foliage, faces and objects give a
  // real photo its corners and blobs.
  const int shapes = std::max(60, size.area() / 2500);
  const double largest = std::max(6, size.width / 12);
  for (int i = 0; i < shapes; ++i) {
    const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    const double u = rng.uniform(0.0, 1.0);
    // Cubing u favours small shapes. At width 1200 the largest is 100: u of 0.5 adds 12 for a
    // radius of 15, while u near 1 reaches 102.
    const int radius = 3 + static_cast<int>(u * u * u * largest);
    if (i % 2 == 0) {
      cv::circle(photo, centre, radius, colour, cv::FILLED, cv::LINE_AA);
    } else {
      cv::ellipse(photo, centre, {radius, radius / 2 + 1}, rng.uniform(0, 180), 0, 360, colour,
                  cv::FILLED, cv::LINE_AA);
    }
  }
  // Texture at every scale, as foliage, fabric and faces give a real photo
  // its corners and blobs: random colour fields from coarse to fine, blended in.
  cv::Mat texture(size, CV_32FC3, cv::Scalar::all(0));
  // Five grids, with cells of 64, 32, 16, 8 and 4 pixels, are enlarged and summed. The floor of 2
  // keeps the coarse grids usable when the picture is smaller than a cell.
  for (int cell = 64; cell >= 4; cell /= 2) {
    cv::Mat coarse(std::max(2, size.height / cell), std::max(2, size.width / cell), CV_32FC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(-25), cv::Scalar::all(25));
    cv::Mat fine;
    cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
    texture += fine;
  }
  cv::Mat noisy;
  // The sum is taken in floating point because the texture is signed; converting back then clamps
  // to 0 to 255 once, at the end.
  photo.convertTo(noisy, CV_32FC3);
  noisy += texture;
  noisy.convertTo(noisy, CV_8UC3);
  return noisy;
}

std::vector<std::uint8_t> encode(const cv::Mat& image, const char* ext,
                                 const std::vector<int>& params) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(ext, image, bytes, params);
  return bytes;
}

cv::Mat decode_unchanged(const std::vector<std::uint8_t>& bytes) {
  return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

cv::Mat warp_onto_white(const cv::Mat& image, const cv::Mat& homography, cv::Size size) {
  cv::Mat out;
  cv::warpPerspective(image, out, homography, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(255));
  return out;
}

}  // namespace ornivo::testing
