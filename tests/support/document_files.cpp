/*
 * Makes test documents in memory: PDFs drawn by cairo, PDFs put together object by object, and
 * TIFFs that pass through a temporary file. The two handwritten kinds build a list of object
 * bodies and leave numbering and offsets to assemble. References inside the bodies are therefore
 * computed from list positions, and the order of the push_back calls is part of the format.
 * prose_lines supplies repeatable text.
 */
#include "support/document_files.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <opencv2/imgcodecs.hpp>

namespace ornivo::test {
namespace {

// Cairo hands over the PDF in portions; closure is the output vector, which must outlive the
// surface.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A file of numbered objects with its cross-reference table.
std::vector<std::uint8_t> assemble(const std::vector<std::string>& objects) {
  // Object numbers are list positions plus one. The first body must be the catalog, since the
  // trailer names object 1 as /Root.
  std::string file = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, because the table must point at the start of its "N 0
    // obj" line.
    offsets.push_back(file.size());
    file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = file.size();
  // The table also counts object 0, the head of the free list, hence the size plus one here and in
  // the trailer.
  file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (const std::size_t offset : offsets) {
    // An entry must be exactly 20 bytes, so the space before the newline is needed: 10 digits,
    // space, 5 digits, space, n, space, newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    file += entry;
  }
  file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
          " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {file.begin(), file.end()};
}

}  // namespace

std::vector<std::uint8_t> pdf_bytes(const std::vector<PdfPage>& pages) {
  std::vector<std::uint8_t> out;
  // The surface needs a size at creation, even for an empty list; each page then sets its own.
  const PdfPage first = pages.empty() ? PdfPage{} : pages.front();
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append, &out, first.width, first.height);
  cairo_t* cr = cairo_create(surface);
  for (const PdfPage& page : pages) {
    // Has to come before anything is drawn on the page.
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Baseline of the first line, in points from the top. Nothing wraps or starts a new page: on
    // A4 the 56th line, at 830, is the last one above the lower edge.
    double y = 60;
    for (const std::string& line : page.lines) {
      cairo_move_to(cr, 56, y);
      cairo_show_text(cr, line.c_str());
      y += 14;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing sends the rest of the PDF through append, so it has to happen before out is
  // returned.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::vector<std::uint8_t> hand_pdf_bytes(const std::vector<HandPage>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  // Page i is object 2i + 3 and its content 2i + 4, after the catalog and the page tree. Two pages
  // are thus objects 3 and 5, with contents 4 and 6.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(2 * i + 3) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [ " + kids +
                    "] >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    char box[96];
    // Fixed notation, because PDF numbers may not have an exponent.
    std::snprintf(box, sizeof box, "[0 0 %.4f %.4f]", pages[i].width, pages[i].height);
    objects.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box + " /Rotate " +
                      std::to_string(pages[i].rotate) + " /Contents " + std::to_string(2 * i + 4) +
                      " 0 R /Resources << >> >>");
    // The length covers the content alone, not the newline before endstream.
    objects.push_back("<< /Length " + std::to_string(pages[i].content.size()) + " >>\nstream\n" +
                      pages[i].content + "\nendstream");
  }
  return assemble(objects);
}

std::vector<std::uint8_t> blank_pdf_bytes(int count, double width, double height) {
  std::vector<std::string> objects;
  std::string kids;
  // Object 3 is the shared content stream, so pages start at 4 and each one adds a single object.
  for (int i = 0; i < count; ++i) kids += std::to_string(i + 4) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Count " + std::to_string(count) + " /Kids [ " + kids +
                    "] >>");
  objects.push_back("<< /Length 0 >>\nstream\n\nendstream");
  char box[96];
  std::snprintf(box, sizeof box, "[0 0 %.4f %.4f]", width, height);
  for (int i = 0; i < count; ++i) {
    objects.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box +
                      " /Contents 3 0 R /Resources << >> >>");
  }
  return assemble(objects);
}

std::vector<std::string> prose_lines(int page, int count) {
  static const char* const kWords[] = {"proof", "margin",  "letter", "column",  "figure", "table",
                                       "plate", "edition", "sheet",  "galley",  "press",  "ink",
                                       "paper", "line",    "type",   "leading", "serif",  "kern",
                                       "folio", "index",   "note",   "chapter", "verse",  "record"};
  std::vector<std::string> lines;
  // The seed depends on the page alone, so a page has the same text in every run, and a larger
  // count only adds lines after the same first ones.
  std::uint32_t state = 2166136261u ^ std::uint32_t(page) * 16777619u;
  for (int line = 0; line < count; ++line) {
    std::string text = std::to_string(page + 1) + "." + std::to_string(line + 1) + " ";
    // Stops once 80 characters are reached; whole words are added, so lines differ a little in
    // length.
    while (text.size() < 80) {
      state = state * 1664525u + 1013904223u;
      // Uses the upper bits, as the low bits of such a generator repeat after short periods.
      text += kWords[(state >> 16) % std::size(kWords)];
      text += (state >> 8) % 9 == 0 ? ", " : " ";
    }
    lines.push_back(text + ".");
  }
  return lines;
}

std::vector<std::uint8_t> tiff_bytes(const std::vector<cv::Mat>& pages) {
  char name[] = "/tmp/ornivo-test-tiff-XXXXXX.tif";
  const int fd = ::mkstemps(name, 4);
  // mkstemps fills in the X's in place; 4 is the length of ".tif", which must survive because
  // imwrite picks the format from it.
  if (fd < 0) throw std::runtime_error("no temporary file");
  ::close(fd);
  const bool written = cv::imwrite(name, pages);
  std::ifstream file(name, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  ::unlink(name);
  // Checked only after the file is removed, so a write reported as failed leaves nothing behind.
  if (!written || bytes.empty()) throw std::runtime_error("TIFF not written");
  return bytes;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // One check for both steps: a file that did not open also fails the write.
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace ornivo::test
