// ornivo-align's intake decodes each file as the engine would, except that
// transparency is composited onto white.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode_for_alignment.hpp"
#include "support/synthetic_images.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ornivo::testing::encode;

// Two empty pictures count as equal, so a file that neither decoder can read still compares. Size
// and type are checked first because cv::norm needs them to match.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Random pixels barely compress, so half the bytes still hold the header, with its alpha channel,
// and break off inside the pixel data.
Bytes truncated_png_with_alpha() {
  cv::Mat bgra(60, 50, CV_8UC4);
  cv::randu(bgra, 0, 255);
  Bytes png = encode(bgra);
  png.resize(png.size() / 2);
  return png;
}

// The expected pixels come from decoding the same bytes with IMREAD_COLOR, not from the drawn
// photo, so lossy formats can be compared exactly.
TEST(DecodeForAlignment, OpaqueFilesDecodeExactlyAsTheEngineDecodesThem) {
  const cv::Mat photo = ornivo::testing::draw_photo({203, 150});
  cv::Mat grey;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  cv::Mat sixteen;
  // 257 stretches 8 bits over the full 16-bit range: 255 becomes 65535.
  photo.convertTo(sixteen, CV_16UC3, 257.0);
  const struct {
    const char* name;
    Bytes bytes;
  } files[] = {
      {"rgb png", encode(photo)},
      {"grey png", encode(grey)},
      {"16-bit png", encode(sixteen)},
      {"jpeg", encode(photo, ".jpg")},
      {"webp", encode(photo, ".webp")},
      {"tiff", encode(photo, ".tiff")},
      {"bmp", encode(photo, ".bmp")},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}},
      // The decoder gives up partway through; what it returns names four channels.
      {"truncated png with alpha", truncated_png_with_alpha()},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const cv::Mat engine = cv::imdecode(file.bytes, cv::IMREAD_COLOR);
    const cv::Mat ours = ornivo::tools::decode_for_alignment(file.bytes);
    EXPECT_TRUE(same_pixels(ours, engine));
  }
}

TEST(DecodeForAlignment, TransparencyIsCompositedOntoWhite) {
  // Half-transparent blue over black-under-transparency; grey with alpha.
  cv::Mat bgra(40, 30, CV_8UC4, cv::Scalar(255, 0, 0, 128));
  // Alpha 128 leaves 127/255 of white showing: blue stays 255, while green and red rise from 0 to
  // 127.
  cv::Mat bgr_expected(40, 30, CV_8UC3, cv::Scalar(255, 127, 127));
  // WebP quality above 100 selects lossless coding, so the colour and alpha reach the decoder
  // unchanged.
  const struct {
    const char* name;
    Bytes bytes;
  } files[] = {
      {"png", encode(bgra)},
      {"webp", encode(bgra, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101})},
      {"tiff", encode(bgra, ".tiff")},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const cv::Mat ours = ornivo::tools::decode_for_alignment(file.bytes);
    ASSERT_EQ(ours.type(), CV_8UC3);
    // One level of difference is allowed for rounding in the blend.
    EXPECT_LE(cv::norm(ours, bgr_expected, cv::NORM_INF), 1.0);
  }
}

}  // namespace
