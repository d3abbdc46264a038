#include "decode_for_alignment.hpp"

#include <opencv2/imgcodecs.hpp>

#include "align/alignment_stages.hpp"

namespace ornivo::tools {
namespace {

using Bytes = std::span<const std::uint8_t>;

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

bool starts_with(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::uint32_t big_endian(Bytes bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
         std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

enum class Transparency { kNone, kPresent, kUnknown };

// A PNG says in its header chunks whether it has transparency: an alpha
// colour type, or a tRNS chunk before the image data.
Transparency png_transparency(Bytes png) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t length = big_endian(png, at);
    const Bytes type = png.subspan(at + 4, 4);
    const auto is = [&](const char* name) { return std::equal(type.begin(), type.end(), name); };
    if (is("IHDR")) {
      if (length < 13 || at + 8 + 13 > png.size()) return Transparency::kUnknown;
      const std::uint8_t colour_type = png[at + 8 + 9];
      if (colour_type == 4 || colour_type == 6) return Transparency::kPresent;
    } else if (is("tRNS")) {
      return Transparency::kPresent;
    } else if (is("IDAT")) {
      return Transparency::kNone;
    }
    if (length > png.size() - at - 12) return Transparency::kUnknown;
    at += 12 + std::size_t(length);
  }
  return Transparency::kUnknown;
}

Transparency transparency_of(Bytes file) {
  if (starts_with(file, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return png_transparency(file);
  }
  const bool webp = file.size() >= 12 && starts_with(file, {'R', 'I', 'F', 'F'}) &&
                    std::equal(file.begin() + 8, file.begin() + 12, "WEBP");
  const bool tiff = starts_with(file, {'I', 'I', 42, 0}) || starts_with(file, {'M', 'M', 0, 42});
  const bool bmp = starts_with(file, {'B', 'M'});
  // Formats that may carry transparency without saying so up front.
  if (webp || tiff || bmp) return Transparency::kUnknown;
  return Transparency::kNone;  // JPEG and the rest have none
}

}  // namespace

cv::Mat decode_for_alignment(std::span<const std::uint8_t> file) {
  const Transparency transparency = transparency_of(file);
  if (transparency == Transparency::kNone) return align::decode_image(file, cv::IMREAD_COLOR);
  cv::Mat image = align::decode_image(file, cv::IMREAD_UNCHANGED);
  // An image the decoder gave up on comes back empty, whatever type it names.
  const bool has_alpha = image.channels() == 2 || image.channels() == 4;
  if (!image.empty() && has_alpha) return composite_onto_white(image);
  // No transparency after all (or nothing read): decoded again exactly as the
  // engine does, so that it answers in its own way.
  image.release();
  return align::decode_image(file, cv::IMREAD_COLOR);
}

std::vector<std::uint8_t> flatten_onto_white(std::vector<std::uint8_t> file) {
  try {
    if (transparency_of(file) == Transparency::kNone) return file;
    const cv::Mat image = align::decode_image(file, cv::IMREAD_UNCHANGED);
    const bool has_alpha = image.channels() == 2 || image.channels() == 4;
    if (image.empty() || !has_alpha) return file;
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", composite_onto_white(image), png)) return file;
    return png;
  } catch (...) {
    return file;
  }
}

}  // namespace ornivo::tools
