/*
 * Checks the dpi that declared_dpi reads from PNG, JPEG, TIFF and BMP bytes. Small builders make
 * the inputs, either by patching OpenCV's own encoding at fixed offsets or, for TIFF, by writing
 * header and directory by hand. One table of cases feeds both tests: the first reads each file
 * whole, the second reads each shorter prefix of it.
 */
#include "align/image_resolution.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/png_writer.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites two bytes already present, so `out` must hold index at + 1. 0x0102 becomes 02 01 when
// little and 01 02 otherwise.
void put16(Bytes& out, std::size_t at, std::uint32_t value, bool little) {
  out[at + (little ? 0 : 1)] = static_cast<std::uint8_t>(value);
  out[at + (little ? 1 : 0)] = static_cast<std::uint8_t>(value >> 8);
}
void put32(Bytes& out, std::size_t at, std::uint32_t value, bool little) {
  put16(out, at + (little ? 0 : 2), value & 0xFFFF, little);
  put16(out, at + (little ? 2 : 0), value >> 16, little);
}

const cv::Mat& picture() {
  static const cv::Mat image(6, 8, CV_8UC3, cv::Scalar(40, 200, 90));
  return image;
}

// OpenCV's PNG with a pHYs chunk after IHDR.
Bytes png_stating(std::uint32_t per_metre, std::uint8_t unit) {
  Bytes png = testing::encode(picture());
  Bytes chunk;
  // Four big-endian bytes for each axis, then the unit: 1 means per metre, 0 gives only an aspect
  // ratio. 11811 per metre is 11811 * 0.0254 = 299.9994 dpi.
  Bytes data(9, 0);
  put32(data, 0, per_metre, false);
  put32(data, 4, per_metre, false);
  data[8] = unit;
  testing::append_chunk(chunk, "pHYs", data);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return png;
}

// A TIFF header and IFD0 holding what is given (a denominator of 0 is
// written as is); the picture's own tags do not matter here.
Bytes tiff_stating(bool little, std::uint32_t numerator, std::uint32_t denominator,
                   std::optional<std::uint16_t> unit) {
  const std::uint32_t entries = unit ? 2 : 1;
  // Header 8, entry count 2, 12 per entry, next-directory offset 4: the fraction starts at 26 with
  // one entry and at 38 with two. That offset stays zero, which ends the directory chain.
  const std::uint32_t rational_at = 8 + 2 + 12 * entries + 4;
  Bytes tiff(rational_at + 8, 0);
  tiff[0] = tiff[1] = little ? 'I' : 'M';
  put16(tiff, 2, 42, little);
  put32(tiff, 4, 8, little);
  put16(tiff, 8, entries, little);
  put16(tiff, 10, 282, little);  // XResolution, RATIONAL, 1, at rational_at
  put16(tiff, 12, 5, little);
  put32(tiff, 14, 1, little);
  put32(tiff, 18, rational_at, little);
  if (unit) {
    put16(tiff, 22, 296, little);  // ResolutionUnit, SHORT, 1, inline
    put16(tiff, 24, 3, little);
    put32(tiff, 26, 1, little);
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order; put32
    // would misplace it in big-endian files.
    put16(tiff, 30, *unit, little);
  }
  put32(tiff, rational_at, numerator, little);
  put32(tiff, rational_at + 4, denominator, little);
  return tiff;
}

// OpenCV's JPEG, its JFIF density set (units 0 leaves the encoder's aspect
// ratio) and an Exif segment with `exif` after JFIF's when given.
Bytes jpeg_stating(std::uint8_t units, std::uint16_t density, const Bytes& exif = {}) {
  Bytes jpeg = testing::encode(picture(), ".jpg");
  // The fixed offsets below hold only if JFIF's segment comes first.
  EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
  if (units != 0) {
    jpeg[13] = units;
    put16(jpeg, 14, density, false);
    put16(jpeg, 16, density, false);
  }
  if (!exif.empty()) {
    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), exif.begin(), exif.end());
    // The length counts itself but not the two marker bytes: a 46-byte TIFF makes a 56-byte
    // segment with length 54.
    put16(segment, 2, static_cast<std::uint32_t>(segment.size() - 2), false);
    // JFIF's length field starts at 4 and includes itself, so a length of 16 puts the next segment
    // at 20.
    const std::size_t after_jfif = 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(after_jfif), segment.begin(),
                segment.end());
  }
  return jpeg;
}

Bytes bmp_stating(std::uint32_t per_metre) {
  Bytes bmp = testing::encode(picture(), ".bmp");
  // Offsets 38 and 42 are the signed horizontal and vertical pixels per metre, so 0xFFFFD1DD reads
  // as -11811.
  put32(bmp, 38, per_metre, true);
  put32(bmp, 42, per_metre, true);
  return bmp;
}

struct Case {
  const char* name;
  Bytes bytes;
  std::optional<double> dpi;
};

std::vector<Case> cases() {
  return {
      {"png per metre", png_stating(11811, 1), 299.9994},
      {"png aspect ratio only", png_stating(11811, 0), std::nullopt},
      {"png without pHYs", testing::encode(picture()), std::nullopt},
      {"png 2.5 dpi", png_stating(100, 1), std::nullopt},
      {"jpeg JFIF per inch", jpeg_stating(1, 600), 600},
      {"jpeg JFIF per cm", jpeg_stating(2, 118), 299.72},
      {"jpeg encoder's aspect ratio", jpeg_stating(0, 0), std::nullopt},
      {"jpeg Exif behind an aspect ratio", jpeg_stating(0, 0, tiff_stating(false, 400, 1, 2)), 400},
      {"jpeg Exif per cm", jpeg_stating(0, 0, tiff_stating(true, 100, 1, 3)), 254},
      {"jpeg JFIF before Exif", jpeg_stating(1, 150, tiff_stating(true, 400, 1, 2)), 150},
      {"jpeg JFIF 0 dpi, Exif", jpeg_stating(1, 0, tiff_stating(true, 400, 1, 2)), 400},
      {"jpeg Exif without unit", jpeg_stating(0, 0, tiff_stating(true, 400, 1, 1)), std::nullopt},
      {"tiff little-endian, inch by default", tiff_stating(true, 72, 1, std::nullopt), 72},
      {"tiff big-endian per cm", tiff_stating(false, 1200, 10, 3), 304.8},
      {"tiff zero denominator", tiff_stating(true, 300, 0, 2), std::nullopt},
      {"tiff absurd", tiff_stating(false, 4000000, 1, 2), std::nullopt},
      {"bmp per metre", bmp_stating(23622), 599.9988},
      {"bmp zero", bmp_stating(0), std::nullopt},
      {"bmp negative", bmp_stating(0xFFFFD1DD), std::nullopt},
      {"not an image", {'G', 'I', 'F', '8', '9', 'a', 1, 2}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
}

TEST(DeclaredDpi, ReadsWhatEachFormatStates) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto dpi = declared_dpi(c.bytes);
    ASSERT_EQ(dpi.has_value(), c.dpi.has_value()) << dpi.value_or(-1);
    if (c.dpi) {
      EXPECT_NEAR(*dpi, *c.dpi, 0.001);
    }
  }
}

// A file cut anywhere states nothing or what it would state whole; it is
// never read past its end (the sanitizer build and the fuzz target see that).
TEST(DeclaredDpi, CutFilesStateNothingElse) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t size = 0; size < c.bytes.size(); ++size) {
      // Copying just the kept bytes puts the end of the buffer at the cut, so a read beyond it
      // leaves the allocation.
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      const auto dpi = declared_dpi(cut);
      if (dpi) {
        // With -1 as the fallback, a positive dpi from a cut file fails when the whole file states
        // none.
        EXPECT_NEAR(*dpi, c.dpi.value_or(-1), 0.001) << size << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace ornivo::align
