#include "difference_corpus/pages.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "difference_corpus/drawn_page.hpp"
#include "difference_corpus/random.hpp"
#include "difference_corpus/texts.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::corpus {
namespace {

constexpr Colour kInk{0, 0, 0};
constexpr Colour kDarkRed{0.55, 0.04, 0.04};
constexpr Colour kDarkBlue{0.04, 0.12, 0.55};
constexpr double kMarginMm = 12;
constexpr const char* kCellFont = "DejaVu Sans";

cv::Mat largest_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  std::vector<cv::Mat> channels;
  cv::split(diff, channels);
  cv::Mat out = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  return out;
}

std::optional<cv::Rect> changed_box(const cv::Mat& a, const cv::Mat& b) {
  std::vector<cv::Point> points;
  cv::findNonZero(largest_difference(a, b), points);
  if (points.empty()) return std::nullopt;
  return cv::boundingRect(points);
}

// Pixels that differ by more than the finder's default tolerance in some channel.
int clearly_changed(const cv::Mat& a, const cv::Mat& b) {
  return cv::countNonZero(largest_difference(a, b) > 32);
}

Edit described(std::string name, std::string detail, std::vector<std::string> kinds,
               double size_pt = 0) {
  Edit edit;
  edit.name = std::move(name);
  edit.detail = std::move(detail);
  edit.kinds = std::move(kinds);
  edit.size_pt = size_pt;
  return edit;
}

std::string points(double size) {
  char text[16];
  std::snprintf(text, sizeof text, "%g pt", size);
  return text;
}

bool is_ascii_letter(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}
bool is_digit(const std::string& s) {
  return s.size() == 1 && s[0] >= '0' && s[0] <= '9';
}

// What one page's edits are made from: the page as drawn, its pixels and the
// draws that place the edits.
struct Editor {
  PageRenderer& renderer;
  const DrawnPage& model;
  const cv::Mat& base;
  Random rng;
  std::vector<Edit>& edits;

  // Draws `edited`; keeps it when some pixel differs from the base.
  bool keep(const DrawnPage& edited, cv::Rect drawn, Edit edit) {
    cv::Mat page = renderer.render(edited);
    const std::optional<cv::Rect> changed = changed_box(base, page);
    if (!changed) return false;
    edit.page = page;
    edit.changed = *changed;
    edit.changed_pixels = clearly_changed(base, page);
    edit.box = (drawn | *changed) & cv::Rect({0, 0}, base.size());
    edits.push_back(std::move(edit));
    return true;
  }

  // The word around glyph `at` (CJK runs without spaces: a few glyphs either side).
  std::string word_of(int word, std::size_t at = std::string::npos) const {
    std::string out;
    for (std::size_t i = 0; i < model.glyphs.size(); ++i) {
      const bool near = at == std::string::npos || (i + 4 >= at && i <= at + 4);
      if (model.glyphs[i].word == word && near) out += model.glyphs[i].text;
    }
    return out;
  }

  std::vector<std::size_t> glyphs_where(const std::function<bool(std::size_t)>& wanted) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < model.glyphs.size(); ++i) {
      if (wanted(i)) out.push_back(i);
    }
    return out;
  }

  bool same_word(std::size_t i, long offset) const {
    const long j = static_cast<long>(i) + offset;
    return j >= 0 && j < static_cast<long>(model.glyphs.size()) &&
           model.glyphs[static_cast<std::size_t>(j)].word == model.glyphs[i].word;
  }
  const std::string& text(std::size_t i, long offset) const {
    return model.glyphs[static_cast<std::size_t>(static_cast<long>(i) + offset)].text;
  }

  // Tries the candidates in a random order until one gives a visible edit.
  void first_visible(const std::string& name, std::vector<std::size_t> candidates,
                     const std::function<bool(std::size_t)>& attempt) {
    rng.shuffle(candidates);
    for (std::size_t i : candidates) {
      if (attempt(i)) return;
    }
    throw std::runtime_error("no place on the page for the edit " + name);
  }

  // One glyph's text replaced (or the glyph removed when `to` is empty).
  bool replace(std::size_t i, const std::string& to, Edit edit) {
    DrawnPage edited = model;
    Glyph& glyph = edited.glyphs[i];
    cv::Rect drawn = renderer.ink_box(glyph);
    const std::string from = glyph.text;
    glyph.text = to;
    if (!to.empty()) drawn |= renderer.ink_box(glyph);
    if (to.empty()) edited.glyphs.erase(edited.glyphs.begin() + static_cast<long>(i));
    edit.size_pt = model.glyphs[i].size_pt;
    edit.detail = "\u201c" + from + "\u201d \u2192 \u201c" + to + "\u201d in \u201c" +
                  word_of(model.glyphs[i].word, i) + "\u201d, " + points(edit.size_pt);
    return keep(edited, drawn, std::move(edit));
  }

  void replace_one(const std::string& name, std::vector<std::string> kinds,
                   const std::function<bool(std::size_t)>& where,
                   const std::function<std::string(const std::string&)>& to) {
    first_visible(name, glyphs_where(where), [&](std::size_t i) {
      return replace(i, to(model.glyphs[i].text), described(name, "", kinds));
    });
  }

  void move_line(int min_glyphs, int pixels) {
    std::map<int, std::vector<std::size_t>> lines;
    for (std::size_t i = 0; i < model.glyphs.size(); ++i) lines[model.glyphs[i].line].push_back(i);
    std::vector<std::size_t> candidates;
    for (const auto& [line, members] : lines) {
      if (static_cast<int>(members.size()) >= min_glyphs)
        candidates.push_back(static_cast<std::size_t>(line));
    }
    const int direction = rng.integer(0, 3);
    const int dx = direction == 0 ? -pixels : direction == 1 ? pixels : 0;
    const int dy = direction == 2 ? -pixels : direction == 3 ? pixels : 0;
    static const char* kDirections[] = {"left", "right", "up", "down"};
    first_visible("line-moved", candidates, [&](std::size_t line) {
      DrawnPage edited = model;
      cv::Rect drawn;
      for (std::size_t i : lines[static_cast<int>(line)]) {
        Glyph& glyph = edited.glyphs[i];
        drawn |= renderer.ink_box(glyph);
        glyph.x += dx;
        glyph.baseline += dy;
        drawn |= renderer.ink_box(glyph);
      }
      const Glyph& first = model.glyphs[lines[static_cast<int>(line)].front()];
      return keep(edited, drawn,
                  // Ink leaves one edge and arrives at the other.
                  described("line-moved",
                            "a line of " + points(first.size_pt) + " moved " +
                                std::to_string(pixels) + " px " + kDirections[direction],
                            {"changed"}, first.size_pt));
    });
  }

  void recolour_word(Colour colour, const std::string& colour_name) {
    std::map<int, std::vector<std::size_t>> words;
    for (std::size_t i = 0; i < model.glyphs.size(); ++i) words[model.glyphs[i].word].push_back(i);
    std::vector<std::size_t> candidates;
    for (const auto& [word, members] : words) {
      bool letters = members.size() >= 4;
      for (std::size_t i : members) letters = letters && is_ascii_letter(model.glyphs[i].text);
      if (letters) candidates.push_back(static_cast<std::size_t>(word));
    }
    first_visible("word-recoloured", candidates, [&](std::size_t word) {
      DrawnPage edited = model;
      cv::Rect drawn;
      for (std::size_t i : words[static_cast<int>(word)]) {
        edited.glyphs[i].colour = colour;
        drawn |= renderer.ink_box(edited.glyphs[i]);
      }
      const double size = model.glyphs[words[static_cast<int>(word)].front()].size_pt;
      return keep(edited, drawn,
                  // The same ink in another colour.
                  described("word-recoloured",
                            "\u201c" + word_of(static_cast<int>(word)) + "\u201d black \u2192 " +
                                colour_name + ", " + points(size),
                            {"changed"}, size));
    });
  }
};

// Pairs whose two glyphs each have ink the other lacks, so that the change is
// "changed" and not merely something added or removed: the stem changes side.
// (n and u are not among them: at 6 points the bowl of u lies within a pixel
// or two of n's foot serifs, so only the arch is clearly gone.)
const std::map<std::string, std::string> kLetterSwaps = {
    {"b", "d"}, {"d", "b"}, {"p", "q"}, {"q", "p"}};
const std::map<std::string, std::string> kDigitSwaps = {{"0", "8"}, {"1", "7"}, {"2", "5"},
                                                        {"4", "9"}, {"5", "2"}, {"6", "9"},
                                                        {"7", "1"}, {"8", "0"}, {"9", "4"}};
// Accented letters and the same letters bare (not ï or î: i's own dot
// stands where the diaeresis was not).
const std::map<std::string, std::string> kAccents = {
    {"é", "e"}, {"è", "e"}, {"ê", "e"}, {"ë", "e"}, {"à", "a"}, {"â", "a"},
    {"ç", "c"}, {"ô", "o"}, {"ö", "o"}, {"û", "u"}, {"ü", "u"}, {"ñ", "n"}};

// How one script's page is set: its heading, its body sizes and faces, and
// how its paragraphs wrap and stand apart.
struct TextStyle {
  const char* stream;  // the random stream its text comes from
  std::string (*heading)(Random&);
  const char* heading_font;
  std::vector<double> sizes;
  const char* sans;  // three paragraphs in ten
  const char* serif;
  std::string (*paragraph)(Random&);
  bool char_wrap;
  double leading;  // the space after a paragraph, in points per point of type
};

DrawnPage text_layout(PageRenderer& r, cv::Size size, std::uint64_t seed, const TextStyle& style) {
  Random rng(seed, style.stream);
  DrawnPage page;
  page.size = size;
  const double margin = r.px(kMarginMm);
  const double width = size.width - 2 * margin;
  const double bottom = size.height - margin;
  double y = r.lay_out({style.heading(rng), style.heading_font, 14, kInk}, margin, margin, width,
                       bottom, page);
  y += r.px(4);
  while (true) {
    const double pt = rng.pick(style.sizes);
    const std::string font = rng.chance(0.3) ? style.sans : style.serif;
    PageRenderer::Paragraph paragraph{style.paragraph(rng), font, pt, kInk};
    paragraph.char_wrap = style.char_wrap;
    const double below = r.lay_out(paragraph, margin, y, width, bottom, page);
    if (below <= y) break;
    y = below + r.px(pt * style.leading);
  }
  return page;
}

DrawnPage latin_layout(PageRenderer& r, cv::Size size, std::uint64_t seed) {
  return text_layout(r, size, seed,
                     {"latin-text",
                      latin_heading,
                      "DejaVu Sans Bold",
                      {6, 7, 8, 9, 10, 11, 12},
                      "DejaVu Sans",
                      "DejaVu Serif",
                      latin_paragraph,
                      false,
                      0.2});
}

DrawnPage cjk_layout(PageRenderer& r, cv::Size size, std::uint64_t seed) {
  // Body sizes of Chinese books, 小五 to 小四: at 150 dpi a smaller 未 and 末
  // differ by less than a pixel.
  return text_layout(r, size, seed,
                     {"cjk-text",
                      cjk_heading,
                      "Noto Sans CJK SC Bold",
                      {8, 9, 10.5, 12},
                      "Noto Sans CJK SC",
                      "Noto Serif CJK SC",
                      cjk_paragraph,
                      true,
                      0.15});
}

struct TableRules {
  std::vector<std::size_t> horizontal;  // interior rules, indices into DrawnPage::rules
  std::vector<std::size_t> vertical;
};

DrawnPage table_layout(PageRenderer& r, cv::Size size, std::uint64_t seed, TableRules& interior) {
  Random rng(seed, "table-text");
  DrawnPage page;
  page.size = size;
  const double margin = r.px(kMarginMm);
  const double width = size.width - 2 * margin;
  const double bottom = size.height - margin;
  double y = r.lay_out({latin_heading(rng), "DejaVu Sans Bold", 13, kInk}, margin, margin, width,
                       bottom, page);
  y += r.px(3);
  y = r.lay_out({latin_paragraph(rng), "DejaVu Serif", 9, kInk}, margin, y, width, bottom, page);
  const std::vector<double> sizes = {7, 8, 9, 10};
  while (true) {
    y += r.px(6);
    const double pt = rng.pick(sizes);
    const int columns = rng.integer(4, 6);
    const int rows = rng.integer(6, 14);
    const int pad_x = static_cast<int>(std::lround(r.px(1.5)));
    const int pad_y = static_cast<int>(std::lround(r.px(0.9)));
    const int row_height = static_cast<int>(std::lround(r.px(pt * 25.4 / 72 * 1.25))) + 2 * pad_y;
    const int left = static_cast<int>(std::lround(margin));
    const int top = static_cast<int>(std::lround(y));
    // The labels' column half as wide again as the numbers'.
    const int cell_width = static_cast<int>(width / (columns + 0.5));
    std::vector<int> edges = {left};
    for (int column = 0; column < columns; ++column) {
      edges.push_back(edges.back() + cell_width + (column == 0 ? cell_width / 2 : 0));
    }
    const int height = row_height * (rows + 1);
    if (top + height + 1 > bottom) break;
    for (int row = 0; row <= rows + 1; ++row) {
      if (row > 0 && row <= rows) interior.horizontal.push_back(page.rules.size());
      page.rules.push_back({{left, top + row * row_height, edges.back() - left + 1, 1}, kInk});
    }
    for (int column = 0; column <= columns; ++column) {
      if (column > 0 && column < columns) interior.vertical.push_back(page.rules.size());
      page.rules.push_back({{edges[static_cast<std::size_t>(column)], top, 1, height + 1}, kInk});
    }
    for (int row = 0; row <= rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const bool header = row == 0;
        const std::string text = header ? table_header(rng, column) : table_cell(rng, column);
        const std::string font = header ? "DejaVu Sans Bold" : kCellFont;
        const double cell_left = edges[static_cast<std::size_t>(column)];
        const double cell_right = edges[static_cast<std::size_t>(column) + 1];
        // Numbers right-aligned, as a table sets them.
        const double x = column == 0 || header ? cell_left + pad_x
                                               : cell_right - pad_x - r.text_width(text, font, pt);
        r.lay_out({text, font, pt, kInk}, x, top + row * row_height + pad_y, cell_width * 2.0,
                  bottom, page);
      }
    }
    y = top + height + 1;
    y = r.lay_out({latin_paragraph(rng), "DejaVu Serif", 8, kInk}, margin, y + r.px(2), width,
                  bottom, page);
  }
  return page;
}

void latin_edits(PageRenderer& r, const DrawnPage& model, CorpusPage& out, std::uint64_t seed) {
  Editor e{r, model, out.base, Random(seed, "latin-edits"), out.edits};
  auto text_is = [&](const std::string& want) {
    return [&, want](std::size_t i) { return model.glyphs[i].text == want; };
  };
  // A full stop or comma after a word (not inside a number).
  auto after_letter = [&](const std::string& mark) {
    return [&, mark](std::size_t i) {
      return model.glyphs[i].text == mark && e.same_word(i, -1) && !is_digit(e.text(i, -1));
    };
  };
  auto to = [](const std::string& text) { return [text](const std::string&) { return text; }; };
  e.replace_one("full-stop-removed", {"removed"}, after_letter("."), to(""));
  // The full stop is the comma's head without its tail, and the other way round.
  e.replace_one("comma-to-full-stop", {"removed"}, after_letter(","), to("."));
  e.replace_one("full-stop-to-comma", {"added"}, after_letter("."), to(","));
  e.replace_one("accent-dropped", {"removed"}, text_is("é"), to("e"));
  e.replace_one(
      "accent-dropped", {"removed"},
      [&](std::size_t i) {
        return model.glyphs[i].text != "é" && kAccents.contains(model.glyphs[i].text);
      },
      [](const std::string& from) { return kAccents.at(from); });
  for (int n = 0; n < 2; ++n) {
    e.replace_one(
        "letter-changed", {"changed"},
        [&](std::size_t i) {
          return kLetterSwaps.contains(model.glyphs[i].text) && e.same_word(i, -1) &&
                 e.same_word(i, 1) && is_ascii_letter(e.text(i, -1));
        },
        [](const std::string& from) { return kLetterSwaps.at(from); });
  }
  e.replace_one(
      "digit-changed", {"changed"},
      [&](std::size_t i) { return kDigitSwaps.contains(model.glyphs[i].text); },
      [](const std::string& from) { return kDigitSwaps.at(from); });
  // The en dash is longer than the hyphen and sits about as high: mostly ink
  // added (or removed), "changed" where the strokes' heights differ.
  e.replace_one("hyphen-to-dash", {"added", "changed"}, text_is("-"), to("\u2013"));
  e.replace_one("dash-to-hyphen", {"removed", "changed"}, text_is("\u2013"), to("-"));
  e.move_line(20, 2);
  e.move_line(20, 3);
  e.recolour_word(kDarkRed, "dark red");
  e.recolour_word(kDarkBlue, "dark blue");
}

void cjk_edits(PageRenderer& r, const DrawnPage& model, CorpusPage& out, std::uint64_t seed) {
  Editor e{r, model, out.base, Random(seed, "cjk-edits"), out.edits};
  struct Stroke {
    const char* from;
    const char* to;
    std::vector<std::string> kinds;
  };
  // 己 → 已 → 巳: the left stroke rises until it closes the box (ink added);
  // the way back removes it. Noto does not draw the three with the same other
  // strokes (the middle stroke of 已 sits a fraction lower in the sans, 巳's
  // corners differ), so "changed" is as right. 未/末 and 土/士 trade the
  // lengths of two strokes: one grows, the other shrinks.
  const std::vector<Stroke> strokes = {
      {"己", "已", {"added", "changed"}}, {"已", "己", {"removed", "changed"}},
      {"已", "巳", {"added", "changed"}}, {"未", "末", {"changed"}},
      {"末", "未", {"changed"}},          {"土", "士", {"changed"}},
      {"士", "土", {"changed"}}};
  for (const Stroke& stroke : strokes) {
    const std::string from = stroke.from;
    const std::string to = stroke.to;
    e.replace_one(
        "cjk-stroke", stroke.kinds, [&](std::size_t i) { return model.glyphs[i].text == from; },
        [&](const std::string&) { return to; });
  }
  e.replace_one(
      "full-stop-removed", {"removed"}, [&](std::size_t i) { return model.glyphs[i].text == "。"; },
      [](const std::string&) { return std::string(); });
  e.move_line(12, e.rng.integer(2, 3));
}

void table_edits(PageRenderer& r, const DrawnPage& model, const TableRules& interior,
                 CorpusPage& out, std::uint64_t seed) {
  Editor e{r, model, out.base, Random(seed, "table-edits"), out.edits};
  for (int n = 0; n < 2; ++n) {
    e.replace_one(
        "digit-changed", {"changed"},
        [&](std::size_t i) {
          return model.glyphs[i].font == kCellFont && kDigitSwaps.contains(model.glyphs[i].text);
        },
        [](const std::string& from) { return kDigitSwaps.at(from); });
  }
  for (int pixels : {1, 2}) {
    for (bool horizontal : {true, false}) {
      const int step = e.rng.chance(0.5) ? pixels : -pixels;
      const std::string name = "rule-moved-" + std::to_string(pixels) + "px";
      e.first_visible(
          name, horizontal ? interior.horizontal : interior.vertical, [&](std::size_t rule) {
            DrawnPage edited = model;
            cv::Rect& rect = edited.rules[rule].rect;
            cv::Rect drawn = rect;
            (horizontal ? rect.y : rect.x) += step;
            drawn |= rect;
            const char* where =
                horizontal ? (step > 0 ? "down" : "up") : (step > 0 ? "right" : "left");
            return e.keep(
                edited, drawn,
                // The rule leaves one row and arrives at another.
                described(name,
                          std::string(horizontal ? "a horizontal" : "a vertical") +
                              " 1-px rule moved " + std::to_string(pixels) + " px " + where,
                          {"changed"}));
          });
    }
  }
}

// A dark, roughly bird-sized blot with a lighter spot, as a small object in a photo.
void draw_object(cv::Mat& image, cv::Point centre, int radius, double angle) {
  cv::ellipse(image, centre, {radius, std::max(2, radius * 3 / 5)}, angle, 0, 360,
              cv::Scalar(38, 34, 44), cv::FILLED, cv::LINE_AA);
  cv::circle(image, centre + cv::Point(radius / 3, -radius / 5), std::max(1, radius / 5),
             cv::Scalar(150, 160, 170), cv::FILLED, cv::LINE_AA);
}

void photo_page(double dpi, cv::Size size, std::uint64_t seed, CorpusPage& out) {
  Random rng(seed, "photo");
  cv::Mat photo = ornivo::testing::draw_photo(size, rng.next() % 100000);
  cv::GaussianBlur(photo, photo, {0, 0}, 0.7);
  cv::Mat grain(size, CV_16SC3);
  cv::RNG(rng.next()).fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(3));
  photo.convertTo(photo, CV_16SC3);
  photo += grain;
  photo.convertTo(photo, CV_8UC3);

  const double px_per_mm = dpi / 25.4;
  const int radius = static_cast<int>(std::lround(rng.uniform(1.5, 2.5) * px_per_mm));
  auto spot = [&](int keep_away_from_x, int keep_away_from_y) {
    while (true) {
      const cv::Point p(rng.integer(size.width / 10, size.width * 9 / 10),
                        rng.integer(size.height / 10, size.height * 9 / 10));
      if (std::hypot(p.x - keep_away_from_x, p.y - keep_away_from_y) > size.width / 4) return p;
    }
  };
  const cv::Point present = spot(-size.width, -size.width);
  const cv::Point added = spot(present.x, present.y);
  const cv::Point patch = spot((present.x + added.x) / 2, (present.y + added.y) / 2);

  out.base = photo.clone();
  draw_object(out.base, present, radius, rng.uniform(0, 180));
  const auto edit = [&](cv::Mat page, Edit e) {
    const std::optional<cv::Rect> changed = changed_box(out.base, page);
    if (!changed) throw std::runtime_error("a photo edit changed nothing");
    e.page = page;
    e.changed = *changed;
    e.changed_pixels = clearly_changed(out.base, page);
    e.box = *changed;
    out.edits.push_back(std::move(e));
  };
  // A dark object on the picture: ink where there was none, though a photo
  // has no white paper, so "changed" is as right.
  cv::Mat with_bird = out.base.clone();
  draw_object(with_bird, added, radius, rng.uniform(0, 180));
  edit(with_bird, described("photo-object-added",
                            "a dark object " + std::to_string(2 * radius) + " px wide added",
                            {"added", "changed"}));
  edit(photo.clone(), described("photo-object-removed",
                                "a dark object " + std::to_string(2 * radius) + " px wide removed",
                                {"removed", "changed"}));
  cv::Mat recoloured = out.base.clone();
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  cv::circle(mask, patch, radius, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
  cv::Mat swapped;
  cv::cvtColor(out.base, swapped, cv::COLOR_BGR2RGB);
  swapped.copyTo(recoloured, mask);
  edit(recoloured,
       described("photo-patch-recoloured",
                 "a patch " + std::to_string(2 * radius) + " px wide recoloured", {"changed"}));
}

}  // namespace

CorpusPage make_page(const std::string& kind, double dpi, cv::Size2d size_mm, std::uint64_t seed) {
  const cv::Size size(static_cast<int>(std::lround(size_mm.width / 25.4 * dpi)),
                      static_cast<int>(std::lround(size_mm.height / 25.4 * dpi)));
  CorpusPage out;
  out.kind = kind;
  if (kind == "photo") {
    photo_page(dpi, size, seed, out);
    return out;
  }
  PageRenderer renderer(dpi);
  if (kind == "latin") {
    const DrawnPage model = latin_layout(renderer, size, seed);
    out.base = renderer.render(model);
    latin_edits(renderer, model, out, seed);
  } else if (kind == "cjk") {
    const DrawnPage model = cjk_layout(renderer, size, seed);
    out.base = renderer.render(model);
    cjk_edits(renderer, model, out, seed);
  } else if (kind == "table") {
    TableRules interior;
    const DrawnPage model = table_layout(renderer, size, seed, interior);
    out.base = renderer.render(model);
    table_edits(renderer, model, interior, out, seed);
  } else {
    throw std::runtime_error("unknown page kind " + kind);
  }
  return out;
}

}  // namespace ornivo::corpus
