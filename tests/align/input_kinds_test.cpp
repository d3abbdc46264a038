// Whatever the decoder reads comes back as an opaque 8-bit RGB PNG of the base
// image's size, white where the compare image does not reach.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"
#include "support/png_writer.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::encode;

const cv::Size kBase(600, 760);

const cv::Mat& page() {
  static const cv::Mat image = testing::draw_document_page(kBase, 9);
  return image;
}

void expect_opaque_rgb_png_of_base_size(const AlignResult& result) {
  ASSERT_TRUE(result) << result.error().message;
  const Bytes& png = *result;
  ASSERT_GT(png.size(), 33u);
  const Bytes signature = {137, 80, 78, 71, 13, 10, 26, 10};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type: RGB without alpha";
  const cv::Mat image = testing::decode_unchanged(png);
  EXPECT_EQ(image.size(), kBase);
  EXPECT_EQ(image.type(), CV_8UC3);
}

// Page as RGBA: the ink opaque, the paper fully transparent but white underneath
// (a decoder that drops alpha sees the same page).
Bytes page_with_alpha() {
  cv::Mat bgra;
  cv::cvtColor(page(), bgra, cv::COLOR_BGR2BGRA);
  for (int r = 0; r < bgra.rows; ++r)
    for (int c = 0; c < bgra.cols; ++c)
      if (bgra.at<cv::Vec4b>(r, c)[0] == 255) bgra.at<cv::Vec4b>(r, c)[3] = 0;
  return encode(bgra);
}

Bytes page_as_palette_png() {
  cv::Mat grey;
  cv::cvtColor(page(), grey, cv::COLOR_BGR2GRAY);
  testing::RawPng png;
  png.width = static_cast<std::uint32_t>(grey.cols);
  png.height = static_cast<std::uint32_t>(grey.rows);
  png.colour_type = 3;
  for (int i = 0; i < 256; ++i)
    png.palette.insert(png.palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  png.pixels.assign(grey.datastart, grey.dataend);
  return testing::write_png(png);
}

TEST(AlignImages, AcceptsEveryInputKind) {
  cv::Mat grey;
  cv::cvtColor(page(), grey, cv::COLOR_BGR2GRAY);
  cv::Mat sixteen;
  page().convertTo(sixteen, CV_16UC3, 257.0);
  const struct {
    const char* name;
    Bytes bytes;
  } kinds[] = {
      {"rgb png", encode(page())},
      {"png with alpha", page_with_alpha()},
      {"grey png", encode(grey)},
      {"palette png", page_as_palette_png()},
      {"16-bit png", encode(sixteen)},
      {"jpeg", encode(page(), ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95})},
  };
  const Bytes base = encode(page());
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    expect_opaque_rgb_png_of_base_size(align_images(base, kind.bytes));
    expect_opaque_rgb_png_of_base_size(align_images(kind.bytes, base));
  }
}

TEST(AlignImages, ResultTakesTheBaseSizeAndWhiteBorder) {
  // Larger: the page scaled up 1.3 times. Smaller: the middle of the page
  // only, so the edges of the result stay white.
  cv::Mat larger;
  cv::resize(page(), larger, {}, 1.3, 1.3, cv::INTER_AREA);
  const cv::Rect middle(100, 150, 400, 460);
  const cv::Mat smaller = page()(middle).clone();
  const Bytes base = encode(page());

  expect_opaque_rgb_png_of_base_size(align_images(base, encode(larger)));

  const AlignResult cropped = align_images(base, encode(smaller));
  expect_opaque_rgb_png_of_base_size(cropped);
  const cv::Mat image = testing::decode_unchanged(*cropped);
  for (cv::Point outside :
       {cv::Point(5, 5), cv::Point(595, 755), cv::Point(50, 400), cv::Point(300, 700)})
    EXPECT_EQ(image.at<cv::Vec3b>(outside), cv::Vec3b(255, 255, 255)) << outside;
  // Inside, the cropped part lands back where it came from.
  const cv::Rect inner(middle.x + 20, middle.y + 20, middle.width - 40, middle.height - 40);
  EXPECT_LT(cv::norm(image(inner), page()(inner), cv::NORM_L1) / double(inner.area() * 3), 4.0);
}

// A 133-byte file with DICOM's signature on which the library OpenCV reads
// DICOM with aborts the process (found by fuzzing): answered, not a crash.
TEST(AlignImages, DicomBytesAreNotDecoded) {
  Bytes dicom(133, 0);
  dicom[0] = 0x89;
  std::fill(dicom.begin() + 1, dicom.begin() + 8, 0xFF);
  std::fill(dicom.begin() + 0x7A, dicom.begin() + 0x7E, 0xFF);
  dicom[0x7E] = 0x3A;
  const std::string tail = "DICMP";
  std::copy(tail.begin(), tail.end(), dicom.begin() + 128);
  const Bytes page_png = encode(page());
  for (const auto& [base, compare] : {std::pair{dicom, page_png}, std::pair{page_png, dicom}}) {
    const AlignResult result = align_images(base, compare);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kUndecodableImage);
  }
}

// A grey PFM: OpenCV's reader answers IMREAD_COLOR with one channel (found by
// fuzzing), which must not reach the stages that take 8-bit colour.
TEST(AlignImages, AGreyPictureTheDecoderLeftGreyIsMadeColour) {
  const std::string header = "Pf\n5 6\n-1\n";
  Bytes pfm(header.begin(), header.end());
  const float half = 0.5f;
  for (int i = 0; i < 5 * 6; ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&half);
    pfm.insert(pfm.end(), bytes, bytes + sizeof half);
  }
  const cv::Mat raw = cv::imdecode(pfm, cv::IMREAD_COLOR);
  if (raw.empty() || raw.type() == CV_8UC3) GTEST_SKIP() << "the library reads this PFM as asked";
  const cv::Mat decoded = decode_image(pfm, cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.type(), CV_8UC3);
  ASSERT_EQ(decoded.size(), cv::Size(5, 6));
  const cv::Vec3b grey = decoded.at<cv::Vec3b>(0, 0);
  EXPECT_EQ(grey, cv::Vec3b(raw.at<std::uint8_t>(0, 0), raw.at<std::uint8_t>(0, 0),
                            raw.at<std::uint8_t>(0, 0)));
  // Too small to align, but answered as any small image is, not as a crash.
  const AlignResult result = align_images(pfm, encode(page()));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message, kUndecodableImage);
}

}  // namespace
}  // namespace ornivo::align
