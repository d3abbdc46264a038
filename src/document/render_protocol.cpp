/*
 * Parses a page table front to back: next_line cuts lines off the view, numbers reads the values
 * in one line, and what is left over decides the result. The kind and the page list are filled
 * along the way, so they mean something only after a true result.
 */
#include "document/render_protocol.hpp"

#include <charconv>
#include <cmath>

namespace ornivo::document::protocol {

bool parse_page_table(std::string_view text, DocumentKind& kind, std::vector<PageGeometry>& pages) {
  const auto next_line = [&text]() {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // On a last line without a newline, npos + 1 would wrap to 0 and remove nothing, so the whole
    // rest is taken instead.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    return line;
  };
  const auto numbers = [](std::string_view line, std::span<double> out) {
    for (double& value : out) {
      while (line.starts_with(' ')) line.remove_prefix(1);
      const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
      // from_chars also accepts "inf" and "nan", hence the finiteness check.
      if (error != std::errc() || !std::isfinite(value) || value < 0) return false;
      line.remove_prefix(std::size_t(end - line.data()));
    }
    return line.empty();
  };
  std::string_view head = next_line();
  if (head.starts_with("pdf ")) {
    kind = DocumentKind::kPdf;
  } else if (head.starts_with("tiff ")) {
    kind = DocumentKind::kTiff;
  } else {
    return false;
  }
  head.remove_prefix(head.find(' ') + 1);
  int count = 0;
  const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), count);
  if (error != std::errc() || end != head.data() + head.size() || count < 1 || count > kMaxPages) {
    return false;
  }
  // The count is bounded before it sizes the list. A missing page line reads as empty and fails in
  // numbers.
  pages.resize(std::size_t(count));
  for (PageGeometry& page : pages) {
    double values[3] = {};
    const std::size_t fields = kind == DocumentKind::kPdf ? 2 : 3;
    if (!numbers(next_line(), std::span(values, fields))) return false;
    if (values[0] <= 0 || values[1] <= 0) return false;
    page.width = values[0];
    page.height = values[1];
    // For "tiff 1" followed by "2480 3508 300", stated_dpi becomes 300; a third value of 0 leaves
    // it untouched.
    if (kind == DocumentKind::kTiff && values[2] > 0) page.stated_dpi = values[2];
  }
  return text.empty();
}

}  // namespace ornivo::document::protocol
