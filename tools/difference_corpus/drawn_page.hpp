#pragma once
// A page as a list of things drawn on it: glyphs where a paragraph's layout
// put them, pixel rules and small marks. An edit changes one of them and the
// page is drawn again, so every other pixel stays as it was.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::corpus {

struct Colour {
  double r = 0;
  double g = 0;
  double b = 0;
};

// One grapheme cluster, drawn on its own at the place the paragraph's layout
// gave it (kerning and all).
struct Glyph {
  std::string text;
  std::string font;  // a Pango family and style, e.g. "DejaVu Serif" or "Noto Sans CJK SC Bold"
  double size_pt = 10;
  double x = 0;         // left of the cluster's logical box, page pixels
  double baseline = 0;  // page pixels
  Colour colour;
  int line = 0;  // lines and words numbered over the page
  int word = 0;
};

// A filled rectangle of whole pixels (a table rule is one pixel thick).
struct Rule {
  cv::Rect rect;
  Colour colour;
};

struct DrawnPage {
  cv::Size size;
  cv::Mat background;  // drawn under everything when not empty (8-bit BGR, the page's size)
  std::vector<Rule> rules;
  std::vector<Glyph> glyphs;
};

// Lays out text with Pango and draws pages with cairo at one resolution:
// a font of n points is n / 72 * dpi pixels, grey anti-aliasing, no hinting.
class PageRenderer {
 public:
  explicit PageRenderer(double dpi);
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  double dpi() const { return dpi_; }
  double px(double mm) const { return mm / 25.4 * dpi_; }

  struct Paragraph {
    std::string text;
    std::string font;
    double size_pt = 10;
    Colour colour;
    double line_spacing = 1.0;  // multiple of the font's own line height
    bool char_wrap = false;     // CJK: lines break between any two characters
  };
  // Lays the paragraph out in a column of `width` pixels from `top`, adding
  // only the lines that end above `bottom` to `page`. Returns the y below the
  // last line added (`top` when none fitted).
  double lay_out(const Paragraph& paragraph, double left, double top, double width, double bottom,
                 DrawnPage& page);

  // The logical width of a single line of text, in pixels.
  double text_width(std::string_view text, const std::string& font, double size_pt);

  // Box of a glyph's ink in page pixels, rounded outwards.
  cv::Rect ink_box(const Glyph& glyph);

  // 8-bit BGR.
  cv::Mat render(const DrawnPage& page);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  double dpi_;
  int next_line_ = 0;
  int next_word_ = 0;
};

}  // namespace ornivo::corpus
