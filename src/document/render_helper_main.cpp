// ornivo-render: reads the document on its standard input, on behalf of the
// document layer (document.cpp), which starts it with limits on its memory and
// time for each request. Never meant to be run by hand.
//
//   ornivo-render info MAX_PAGES
//     "pdf N" then per page "WIDTH HEIGHT" in points (crop box, /Rotate
//     applied), or "tiff N" then per page "WIDTH HEIGHT DPI" (pixels; DPI 0
//     when the page states none).
//   ornivo-render render INDEX DPI WIDTH HEIGHT
//     the page (from 0) as WIDTH x HEIGHT 8-bit BGR pixels, row by row,
//     flattened onto white.
//
// Exit status: 0 done, 2 usage, 3 unreadable, 4 encrypted, 5 too many pages,
// 6 no such page, 7 a page over the decoders' pixel budget.

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <tiffio.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "document/render_protocol.hpp"

namespace {

namespace protocol = ornivo::document::protocol;

// The document: standard input, mapped read-only.
struct Input {
  const char* data = nullptr;
  std::size_t size = 0;
};

Input map_input() {
  Input input;
  const off_t end = ::lseek(0, 0, SEEK_END);
  if (end <= 0) return input;
  void* mapped = ::mmap(nullptr, std::size_t(end), PROT_READ, MAP_PRIVATE, 0, 0);
  if (mapped == MAP_FAILED) return input;
  input.data = static_cast<const char*>(mapped);
  input.size = std::size_t(end);
  return input;
}

// The name by which libtiff and OpenCV, which read from files only, find the input.
constexpr const char* kInputPath = "/proc/self/fd/0";

bool write_all(const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t wrote = ::write(1, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= std::size_t(wrote);
  }
  return true;
}

bool write_text(const std::string& text) {
  return write_all(text.data(), text.size());
}

template <class Number>
bool parse(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// For the tests of the limits: the renderer misbehaving on request.
void misbehave_if_asked() {
  const char* fault = std::getenv("ORNIVO_RENDER_FAULT");
  if (fault == nullptr) return;
  const std::string_view what = fault;
  if (what == "hang") {
    for (;;) ::pause();
  }
  if (what == "spin") {
    volatile std::uint64_t counter = 0;
    for (;;) counter = counter + 1;
  }
  if (what == "crash") std::abort();
  if (what == "hog") {
    // Holds what it gets until the address-space limit stops it.
    std::vector<std::unique_ptr<char[]>> held;
    for (;;) {
      held.emplace_back(new char[64 << 20]);
      std::memset(held.back().get(), 1, 64 << 20);
    }
  }
  if (what == "scribble") {
    // Leaves a file in its scratch folder, as a decoder might.
    if (const char* folder = std::getenv("TMPDIR")) {
      if (FILE* file = std::fopen((std::string(folder) + "/left-behind").c_str(), "w")) {
        std::fputs("x", file);
        std::fclose(file);
      }
    }
  }
}

void ignore_message(const std::string&, void*) {}

std::unique_ptr<poppler::document> open_pdf(const Input& input, int& failure) {
  poppler::set_debug_error_function(ignore_message, nullptr);
  if (input.size > std::size_t(INT32_MAX)) {
    failure = protocol::kUnreadable;
    return nullptr;
  }
  std::unique_ptr<poppler::document> pdf(
      poppler::document::load_from_raw_data(input.data, int(input.size)));
  if (!pdf) {
    failure = protocol::kUnreadable;
  } else if (pdf->is_locked()) {
    failure = protocol::kEncrypted;
    pdf.reset();
  }
  return pdf;
}

// The crop box as shown.
void pdf_page_size(const poppler::page& page, double& width, double& height) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  width = box.width();
  height = box.height();
  const auto turn = page.orientation();
  if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
}

int pdf_info(const Input& input, int max_pages) {
  int failure = 0;
  const auto pdf = open_pdf(input, failure);
  if (!pdf) return failure;
  const int pages = pdf->pages();
  if (pages <= 0) return protocol::kUnreadable;
  if (pages > max_pages) return protocol::kTooManyPages;
  std::string text = "pdf " + std::to_string(pages) + "\n";
  char line[64];
  for (int i = 0; i < pages; ++i) {
    const std::unique_ptr<poppler::page> page(pdf->create_page(i));
    if (!page) return protocol::kUnreadable;
    double width = 0;
    double height = 0;
    pdf_page_size(*page, width, height);
    std::snprintf(line, sizeof line, "%.4f %.4f\n", width, height);
    text += line;
  }
  return write_text(text) ? protocol::kDone : protocol::kUnreadable;
}

int pdf_render(const Input& input, int index, double dpi, int width, int height) {
  int failure = 0;
  const auto pdf = open_pdf(input, failure);
  if (!pdf) return failure;
  if (index < 0 || index >= pdf->pages()) return protocol::kNoSuchPage;
  const std::unique_ptr<poppler::page> page(pdf->create_page(index));
  if (!page) return protocol::kUnreadable;
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_bgr24);
  // The slice fixes the size: exactly what the caller computed from the box.
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, width, height);
  if (!image.is_valid() || image.width() != width || image.height() != height) {
    return protocol::kUnreadable;
  }
  const std::size_t row = std::size_t(width) * 3;
  for (int y = 0; y < height; ++y) {
    if (!write_all(image.const_data() + std::size_t(y) * image.bytes_per_row(), row)) {
      return protocol::kUnreadable;
    }
  }
  return protocol::kDone;
}

void silence_tiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

int tiff_info(int max_pages) {
  silence_tiff();
  TIFF* tiff = TIFFOpen(kInputPath, "rm");
  if (tiff == nullptr) return protocol::kUnreadable;
  std::string body;
  int pages = 0;
  char line[96];
  do {
    if (++pages > max_pages) {
      TIFFClose(tiff);
      return protocol::kTooManyPages;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float resolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
      TIFFClose(tiff);
      return protocol::kUnreadable;
    }
    double dpi = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) && resolution > 0) {
      TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
      if (unit == RESUNIT_INCH) dpi = resolution;
      if (unit == RESUNIT_CENTIMETER) dpi = resolution * 2.54;
    }
    std::snprintf(line, sizeof line, "%u %u %.4f\n", width, height, dpi);
    body += line;
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return write_text("tiff " + std::to_string(pages) + "\n" + body) ? protocol::kDone
                                                                   : protocol::kUnreadable;
}

// Source-over onto white in the page's own sample range, then 8-bit BGR.
cv::Mat flatten_onto_white(const cv::Mat& page) {
  const double full = page.depth() == CV_16U ? 65535.0 : page.depth() == CV_8U ? 255.0 : 1.0;
  std::vector<cv::Mat> planes;
  cv::split(page, planes);
  cv::Mat alpha;
  if (page.channels() == 2 || page.channels() == 4) {
    planes.back().convertTo(alpha, CV_32F, 1.0 / full);
    planes.pop_back();
  }
  std::vector<cv::Mat> out(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    cv::Mat colour;
    planes[i].convertTo(colour, CV_32F, 255.0 / full);
    if (!alpha.empty()) colour = colour.mul(alpha) + (1.0 - alpha) * 255.0;
    colour.convertTo(out[i], CV_8U);
  }
  if (out.size() == 1) out = {out[0], out[0], out[0]};
  cv::Mat merged;
  cv::merge(out, merged);
  return merged;
}

int tiff_render(int index, int width, int height) {
  std::vector<cv::Mat> pages;
  try {
    if (!cv::imreadmulti(kInputPath, pages, index, 1, cv::IMREAD_UNCHANGED) || pages.empty()) {
      return protocol::kUnreadable;
    }
  } catch (const cv::Exception& error) {
    // The decoders refuse a page over their budget from its header.
    const bool over_budget = error.func == "validateInputImageSize";
    return over_budget ? protocol::kPageTooLarge : protocol::kUnreadable;
  }
  const cv::Mat page = flatten_onto_white(pages.front());
  pages.clear();
  if (page.cols != width || page.rows != height) return protocol::kUnreadable;
  for (int y = 0; y < height; ++y) {
    if (!write_all(page.ptr(y), std::size_t(width) * 3)) return protocol::kUnreadable;
  }
  return protocol::kDone;
}

int run(int argc, char** argv) {
  if (argc < 2) return protocol::kUsage;
  const std::string_view request = argv[1];
  const Input input = map_input();
  if (input.data == nullptr) return protocol::kUnreadable;
  const bool pdf = protocol::looks_like_pdf(
      std::span(reinterpret_cast<const std::uint8_t*>(input.data), input.size));
  misbehave_if_asked();
  if (request == "info" && argc == 3) {
    int max_pages = 0;
    if (!parse(argv[2], max_pages) || max_pages < 1) return protocol::kUsage;
    return pdf ? pdf_info(input, max_pages) : tiff_info(max_pages);
  }
  if (request == "render" && argc == 6) {
    int index = 0;
    double dpi = 0;
    int width = 0;
    int height = 0;
    if (!parse(argv[2], index) || !parse(argv[3], dpi) || !parse(argv[4], width) ||
        !parse(argv[5], height) || width < 1 || height < 1) {
      return protocol::kUsage;
    }
    return pdf ? pdf_render(input, index, dpi, width, height) : tiff_render(index, width, height);
  }
  return protocol::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return ornivo::document::protocol::kOutOfMemory;
  } catch (...) {
    return ornivo::document::protocol::kUnreadable;
  }
}
