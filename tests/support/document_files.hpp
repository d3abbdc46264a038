#pragma once
// Documents made by the tests themselves: PDFs drawn with cairo or written by
// hand, multi-page TIFFs written with OpenCV.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::test {

struct PdfPage {
  double width = 595.276;  // points; A4 by default
  double height = 841.89;
  std::vector<std::string> lines;  // 10-point text from the top left, one per line
};

// Drawn with cairo.
std::vector<std::uint8_t> pdf_bytes(const std::vector<PdfPage>& pages);

// A page written by hand: its media box, its /Rotate and its content stream
// (PDF operators, e.g. "0 g 10 10 40 20 re f").
struct HandPage {
  double width = 612;
  double height = 792;
  int rotate = 0;
  std::string content;
};
std::vector<std::uint8_t> hand_pdf_bytes(const std::vector<HandPage>& pages);

// `count` blank pages of `width` x `height` points sharing one empty content
// stream: small and quick for any count.
std::vector<std::uint8_t> blank_pdf_bytes(int count, double width, double height);

// Lines of made-up prose, different for every page and line.
std::vector<std::string> prose_lines(int page, int count);

// A multi-page TIFF of these pages (each 8-bit, 1, 3 or 4 channels).
std::vector<std::uint8_t> tiff_bytes(const std::vector<cv::Mat>& pages);

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace ornivo::test
