/*
 * Lays out paragraphs with Pango, records where each cluster landed, and paints the recorded page
 * with cairo. lay_out turns a paragraph into glyphs with fixed positions; render and ink_box later
 * work from those glyphs alone, so changing one glyph cannot reflow the others. Both take a
 * glyph's shape from the same cached layout, which keeps boxes and pixels in agreement. Line and
 * word numbers run on from one lay_out call to the next on the same renderer.
 */
#include "difference_corpus/drawn_page.hpp"

#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <opencv2/imgproc.hpp>

namespace ornivo::corpus {
namespace {

bool is_space(std::string_view cluster) {
  // The search works on bytes: the no-break space adds C2 and A0 to the set, yet "à" (C3 A0) is
  // still no space because of its C3. An empty cluster counts as space.
  return cluster.find_first_not_of(" \t\n\u00a0") == std::string_view::npos || cluster == "\u3000";
}

}  // namespace

struct PageRenderer::Impl {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  std::map<std::pair<std::string, double>, PangoFontDescription*> fonts;
  // One layout per distinct cluster: a page has a few hundred.
  std::map<std::tuple<std::string, double, std::string>, PangoLayout*> clusters;

  PangoFontDescription* font(const std::string& family, double size_pt) {
    auto [it, added] = fonts.try_emplace({family, size_pt}, nullptr);
    if (added) {
      it->second = pango_font_description_from_string(family.c_str());
      // Pango takes the size in 1/1024 point, so 10.5 pt becomes 10752; it replaces any size given
      // in the family string.
      pango_font_description_set_size(it->second, static_cast<gint>(size_pt * PANGO_SCALE));
    }
    return it->second;
  }

  PangoLayout* layout(const std::string& text, const std::string& family, double size_pt) {
    // The caller owns the returned layout and must unref it, whereas cluster() hands out layouts
    // that the cache keeps until the destructor.
    PangoLayout* made = pango_layout_new(context);
    pango_layout_set_font_description(made, font(family, size_pt));
    pango_layout_set_text(made, text.data(), static_cast<int>(text.size()));
    return made;
  }

  PangoLayout* cluster(const Glyph& glyph) {
    auto [it, added] = clusters.try_emplace({glyph.font, glyph.size_pt, glyph.text}, nullptr);
    if (added) it->second = layout(glyph.text, glyph.font, glyph.size_pt);
    return it->second;
  }

  ~Impl() {
    for (auto& [key, made] : clusters) g_object_unref(made);
    for (auto& [key, desc] : fonts) pango_font_description_free(desc);
    if (context) g_object_unref(context);
    if (font_map) g_object_unref(font_map);
  }
};

PageRenderer::PageRenderer(double dpi) : impl_(std::make_unique<Impl>()), dpi_(dpi) {
  impl_->font_map = pango_cairo_font_map_new();
  impl_->context = pango_font_map_create_context(impl_->font_map);
  pango_cairo_context_set_resolution(impl_->context, dpi);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // Without hinting, outlines and advances are not snapped to the pixel grid, so text keeps its
  // proportions from one resolution to another.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(impl_->context, options);
  cairo_font_options_destroy(options);
}

PageRenderer::~PageRenderer() = default;

double PageRenderer::lay_out(const Paragraph& paragraph, double left, double top, double width,
                             double bottom, DrawnPage& page) {
  PangoLayout* layout = impl_->layout(paragraph.text, paragraph.font, paragraph.size_pt);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, paragraph.char_wrap ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD);
  if (paragraph.line_spacing != 1.0)
    pango_layout_set_line_spacing(layout, static_cast<float>(paragraph.line_spacing));

  struct Stop {
    int index;
    double x;
    double baseline;
    double line_bottom;
    int line;
    bool in_run;
  };
  std::vector<Stop> stops;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  PangoLayoutLine* current = nullptr;
  // Starts one below, because the first pass of the loop always sees a new line and counts up to
  // next_line_.
  int line = next_line_ - 1;
  do {
    PangoLayoutLine* here = pango_layout_iter_get_line_readonly(iter);
    if (here != current) {
      current = here;
      ++line;
    }
    PangoRectangle logical;
    pango_layout_iter_get_cluster_extents(iter, nullptr, &logical);
    int y0 = 0;
    int y1 = 0;
    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
    // Stops without a run, such as line ends, are kept too: their index marks where the cluster
    // before them ends.
    stops.push_back({pango_layout_iter_get_index(iter), left + double(logical.x) / PANGO_SCALE,
                     top + double(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE,
                     top + double(y1) / PANGO_SCALE, line,
                     pango_layout_iter_get_run_readonly(iter) != nullptr});
  } while (pango_layout_iter_next_cluster(iter));
  pango_layout_iter_free(iter);

  const std::string& text = paragraph.text;
  double reached = top;
  bool in_word = false;
  int last_line = next_line_;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const Stop& stop = stops[i];
    if (!stop.in_run) continue;
    // All stops of a line share one bottom, so a line is added whole or not at all, and the lines
    // after it lie lower still.
    if (stop.line_bottom > bottom) break;
    // A cluster's bytes reach to the next stop's index, which relies on indexes growing along the
    // line, as they do in left-to-right text.
    const int end = i + 1 < stops.size() ? stops[i + 1].index : static_cast<int>(text.size());
    const std::string cluster = text.substr(stop.index, end - stop.index);
    reached = std::max(reached, stop.line_bottom);
    last_line = stop.line;
    if (is_space(cluster)) {
      in_word = false;
      continue;
    }
    // A word also ends where its line does, so one broken by wrapping gets two numbers. CJK text
    // without spaces gets one number for each line.
    if (!in_word || (i > 0 && stops[i - 1].line != stop.line)) ++next_word_;
    in_word = true;
    page.glyphs.push_back({cluster, paragraph.font, paragraph.size_pt, stop.x, stop.baseline,
                           paragraph.colour, stop.line, next_word_});
  }
  // When no line fitted, last_line still equals next_line_, so one number is skipped; numbers stay
  // unique but need not be consecutive.
  next_line_ = last_line + 1;
  g_object_unref(layout);
  return reached;
}

double PageRenderer::text_width(std::string_view text, const std::string& font, double size_pt) {
  PangoLayout* layout = impl_->layout(std::string(text), font, size_pt);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return double(logical.width) / PANGO_SCALE;
}

cv::Rect PageRenderer::ink_box(const Glyph& glyph) {
  PangoLayout* layout = impl_->cluster(glyph);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  // Pango measures ink from the layout's top-left corner, while the glyph stores its baseline, so
  // the top is worked out first, just as render does.
  const double top = glyph.baseline - double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  const double x0 = glyph.x + double(ink.x) / PANGO_SCALE;
  const double y0 = top + double(ink.y) / PANGO_SCALE;
  const double x1 = x0 + double(ink.width) / PANGO_SCALE;
  const double y1 = y0 + double(ink.height) / PANGO_SCALE;
  // One spare pixel is left on each side for soft edges: ink from 10.4 to 15.2 gives left 9 and
  // width 8, covering pixels 9 to 16.
  const int left = static_cast<int>(std::floor(x0)) - 1;
  const int upper = static_cast<int>(std::floor(y0)) - 1;
  return {left, upper, static_cast<int>(std::ceil(x1)) + 1 - left,
          static_cast<int>(std::ceil(y1)) + 1 - upper};
}

cv::Mat PageRenderer::render(const DrawnPage& page) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.size.width, page.size.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("cairo cannot make a surface of the page's size");
  }
  // This Mat is a view of the surface's own memory. The background must have the page's size, or
  // cvtColor would allocate a new buffer and the surface would never receive it.
  cv::Mat pixels(page.size, CV_8UC4, cairo_image_surface_get_data(surface),
                 cairo_image_surface_get_stride(surface));
  if (page.background.empty()) {
    pixels.setTo(cv::Scalar::all(255));
  } else {
    cv::cvtColor(page.background, pixels, cv::COLOR_BGR2BGRA);
  }
  // Cairo has to be told that its pixels were written directly, before it draws on them.
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  // Rules cover whole pixels, so their edges stay sharp; they come before the glyphs, which
  // therefore lie on top.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const Rule& rule : page.rules) {
    cairo_set_source_rgb(cr, rule.colour.r, rule.colour.g, rule.colour.b);
    cairo_rectangle(cr, rule.rect.x, rule.rect.y, rule.rect.width, rule.rect.height);
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  for (const Glyph& glyph : page.glyphs) {
    PangoLayout* layout = impl_->cluster(glyph);
    cairo_set_source_rgb(cr, glyph.colour.r, glyph.colour.g, glyph.colour.b);
    cairo_move_to(cr, glyph.x,
                  glyph.baseline - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  cv::Mat out;
  // Copies into memory of its own, since the view dies with the surface on the next line.
  cv::cvtColor(pixels, out, cv::COLOR_BGRA2BGR);
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace ornivo::corpus
