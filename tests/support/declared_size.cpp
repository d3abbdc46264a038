/*
 * Encodes a tiny picture with OpenCV and then overwrites the width and height in the encoded
 * bytes, leaving the pixel data as it was. Binary headers are patched in place by the big-endian
 * and little-endian helpers; the HDR header is text and is replaced as text. Where the layout is
 * not the one expected, the function throws instead of returning a file with its real size.
 */
#include "support/declared_size.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <opencv2/imgcodecs.hpp>

#include "support/synthetic_images.hpp"

namespace ornivo::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

cv::Mat tiny() {
  return cv::Mat(4, 4, CV_8UC3, cv::Scalar(40, 120, 200));
}

// Writes the low `size` bytes of value, highest first: 0x1234 in two bytes gives 12 34. Higher
// bits are dropped, and at() throws beyond the end.
void put_be(Bytes& b, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) b.at(at + i) = std::uint8_t(value >> (8 * (size - 1 - i)));
}
void put_le(Bytes& b, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) b.at(at + i) = std::uint8_t(value >> (8 * i));
}
std::uint32_t get_le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

Bytes jpeg_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = encode(tiny(), ".jpg");
  // Starts after the two-byte start marker. From the frame header's marker, two bytes of length
  // and one of precision come first, then the height at 5 and the width at 7.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // baseline frame header
      put_be(b, i + 5, height, 2);
      put_be(b, i + 7, width, 2);
      return b;
    }
  }
  throw std::runtime_error("no frame header in the JPEG");
}

Bytes webp_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = encode(tiny(), ".webp", {cv::IMWRITE_WEBP_QUALITY, 90});
  // The offsets below hold only for the lossy "VP8 " chunk; its data begins at 20, after 12 bytes
  // of RIFF header and 8 of chunk header.
  if (std::string_view(reinterpret_cast<const char*>(&b[12]), 4) != "VP8 ")
    throw std::runtime_error("expected a lossy WebP");
  // Frame tag (3 bytes) and start code (3 bytes), then 14-bit width and height.
  put_le(b, 26, std::min<std::uint32_t>(width, 16383), 2);
  // 16383 is 0x3FFF, so the limit also keeps the two top bits, which VP8 uses for scaling, at
  // zero.
  put_le(b, 28, std::min<std::uint32_t>(height, 16383), 2);
  return b;
}

Bytes bmp_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = encode(tiny(), ".bmp");
  put_le(b, 18, width, 4);
  put_le(b, 22, height, 4);
  return b;
}

Bytes tiff_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = encode(tiny(), ".tiff", {cv::IMWRITE_TIFF_COMPRESSION, 1});
  if (b.at(0) != 'I') throw std::runtime_error("expected a little-endian TIFF");
  const std::uint32_t ifd = get_le(b, 4, 4);
  const std::uint32_t entries = get_le(b, ifd, 2);
  for (std::uint32_t e = 0; e < entries; ++e) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 is at 8 + 2
    // + 12 = 22. The value sits 8 bytes into its entry.
    const std::size_t at = ifd + 2 + 12 * e;
    const std::uint32_t tag = get_le(b, at, 2);
    const std::uint32_t type = get_le(b, at + 2, 2);
    if (tag != 256 && tag != 257) continue;  // image width, image length
    const std::uint32_t value = tag == 256 ? width : height;
    // A 16-bit field keeps its type while the value fits; 70000 does not, so the entry becomes a
    // 32-bit one.
    if (type == 3 && value <= 0xFFFF) {
      put_le(b, at + 8, value, 2);
    } else {
      put_le(b, at + 2, 4, 2);  // LONG
      put_le(b, at + 8, value, 4);
    }
  }
  return b;
}

}  // namespace

Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
  Bytes b = encode(tiny());
  put_be(b, 16, width, 4);
  put_be(b, 20, height, 4);
  // The checksum must match the new size, or a decoder may reject the header before looking at it.
  // The covered bytes run from 12 to 28, so it is stored at 29.
  const uLong crc = crc32(0, b.data() + 12, 17);  // "IHDR" and its 13 bytes
  put_be(b, 29, static_cast<std::uint32_t>(crc), 4);
  return b;
}

Bytes hdr_declaring(std::uint32_t width, std::uint32_t height) {
  cv::Mat radiance;
  // Radiance files hold floating-point colour, so 0 to 255 is scaled to 0 to 1.
  tiny().convertTo(radiance, CV_32FC3, 1.0 / 255);
  const Bytes b = encode(radiance, ".hdr");
  std::string text(b.begin(), b.end());
  const std::string_view size_line = "-Y 4 +X 4";
  const std::size_t at = text.find(size_line);
  if (at == std::string::npos) throw std::runtime_error("no size line in the HDR");
  // Height comes first in this line. The replacement may be longer than the original, which is
  // fine because the pixel data simply follows the header.
  text.replace(at, size_line.size(),
               "-Y " + std::to_string(height) + " +X " + std::to_string(width));
  return Bytes(text.begin(), text.end());
}

std::vector<DeclaredSizeFile> files_declaring(std::uint32_t width, std::uint32_t height) {
  return {{"png", png_declaring(width, height)},   {"jpeg", jpeg_declaring(width, height)},
          {"webp", webp_declaring(width, height)}, {"tiff", tiff_declaring(width, height)},
          {"bmp", bmp_declaring(width, height)},   {"hdr", hdr_declaring(width, height)}};
}

}  // namespace ornivo::testing
