/*
 * Builds the corpus on disk and reads its list of cases back. For each resolution and kind of
 * page, make_corpus writes one base image, then unedited copies in all three deliveries, then a
 * clean copy and optionally a scan of each edit. Every copy passes through deliver, which encodes
 * and writes it, and then add, which records it both in the returned list and in the manifest. The
 * manifest is written last, after the images it names, and read_manifest rebuilds the same cases
 * from it.
 */
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "difference_corpus/corpus.hpp"
#include "difference_corpus/delivery.hpp"
#include "difference_corpus/pages.hpp"
#include "difference_corpus/random.hpp"

namespace ornivo::corpus {
namespace {

using nlohmann::json;

// Written by make_corpus and compared by read_manifest; raise it when the entries change in a way
// older readers or files cannot match.
constexpr int kManifestFormat = 1;

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one test catches opening, writing
  // and flushing errors.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

json box_json(const cv::Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// Which way the ink went in the clean copy: a guard that the kinds stated for
// an edit still describe what the fonts draw.
std::string ink_kind(const cv::Mat& base, const cv::Mat& compare, const cv::Rect& box) {
  cv::Mat a;
  cv::Mat b;
  cv::cvtColor(base(box), a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(compare(box), b, cv::COLOR_BGR2GRAY);
  a.convertTo(a, CV_16S);
  b.convertTo(b, CV_16S);
  // Solid ink only: the anti-aliased rims of two similar outlines differ a little anyway.
  const int removed = cv::countNonZero(b - a > 128);
  const int added = cv::countNonZero(a - b > 128);
  const int total = removed + added;
  if (total == 0) return "none";
  // Both directions need a quarter of the total: 30 removed and 10 added is "changed", but 30 and
  // 9 is "removed", as 9 is below 9.75. A tie always ends here.
  if (removed >= 0.25 * total && added >= 0.25 * total) return "changed";
  return removed > added ? "removed" : "added";
}

}  // namespace

std::vector<CorpusCase> make_corpus(const std::filesystem::path& dir, const MakeOptions& options) {
  std::filesystem::create_directories(dir);
  std::vector<CorpusCase> cases;
  json entries = json::array();
  // Paths are stored relative to dir, so the corpus folder can be moved. Keys in extra replace
  // equal ones in the entry, and the entry must be built before c is moved away.
  auto add = [&](CorpusCase c, const json& extra) {
    json entry = {{"id", c.id},
                  {"base", std::filesystem::relative(c.base, dir).generic_string()},
                  {"compare", std::filesystem::relative(c.compare, dir).generic_string()},
                  {"page", c.page},
                  {"dpi", c.dpi},
                  {"base_size", {c.base_size.width, c.base_size.height}},
                  {"delivery", c.delivery},
                  {"edit", c.edit},
                  {"boxes", json::array()},
                  {"kinds", c.kinds}};
    for (const cv::Rect& box : c.boxes) entry["boxes"].push_back(box_json(box));
    entry.update(extra);
    entries.push_back(std::move(entry));
    cases.push_back(std::move(c));
  };

  for (const double dpi : options.dpis) {
    for (const std::string& kind : options.pages) {
      const CorpusPage page = make_page(kind, dpi, options.page_mm, options.seed);
      // The fraction of the resolution is dropped, so the resolutions in options must differ in
      // their whole part to get folders of their own.
      const std::string stem = kind + "-" + std::to_string(static_cast<int>(dpi));
      const std::filesystem::path folder = dir / stem;
      std::filesystem::create_directories(folder);
      const std::filesystem::path base = folder / "base.png";
      const std::vector<std::uint8_t> base_png = png_with_dpi(page.base, dpi);
      write_file(base, base_png);
      // Each page and resolution has its own generator, so its draws do not depend on which other
      // pages are made. Within it, the order of deliveries decides who gets which values.
      Random rng(options.seed, "delivery-" + stem);

      auto deliver = [&](const cv::Mat& copy, const std::string& name, const std::string& delivery,
                         CorpusCase c, json extra) {
        // The id joins page, resolution, copy name and delivery, as in "latin-300-none-scan".
        c.id = stem + "-" + name + "-" + delivery;
        c.base = base;
        c.page = kind;
        c.dpi = dpi;
        c.base_size = page.base.size();
        c.delivery = delivery;
        if (delivery == "clean") {
          c.compare = folder / (name + "-clean.png");
          // Comparing addresses recognises the unedited page, whose file then gets the very bytes
          // of the base without a second encoding.
          write_file(c.compare, &copy == &page.base ? base_png : png_with_dpi(copy, dpi));
        } else if (delivery == "jpeg") {
          const int quality = rng.integer(85, 95);
          c.compare = folder / (name + "-jpeg.jpg");
          write_file(c.compare, jpeg_with_dpi(copy, quality, dpi));
          extra["jpeg_quality"] = quality;
        } else {
          const ScanParameters p = draw_scan_parameters(rng, dpi);
          c.compare = folder / (name + "-scan.jpg");
          write_file(c.compare, jpeg_with_dpi(scan(copy, p), p.quality, dpi));
          // The drawn settings are kept in the manifest for people looking into a case;
          // read_manifest does not load them.
          extra["scan"] = {{"rotation_deg", p.rotation_deg},
                           {"scale", p.scale},
                           {"shift_x", p.shift_x},
                           {"shift_y", p.shift_y},
                           {"blur_sigma", p.blur_sigma},
                           {"noise_sigma", p.noise_sigma},
                           {"paper", p.paper},
                           {"ink", p.ink},
                           {"jpeg_quality", p.quality}};
        }
        add(std::move(c), extra);
      };

      // Unedited copies have no boxes and no kinds. They come before the edits, so switching
      // edited_scans off leaves their random draws as they were.
      for (const std::string delivery : {"clean", "jpeg", "scan"}) {
        CorpusCase c;
        c.edit = "none";
        deliver(page.base, "none", delivery, c, json::object());
      }
      std::map<std::string, int> seen;
      for (const Edit& edit : page.edits) {
        // One page may hold several edits of the same name; the running number keeps their files
        // and ids apart.
        const std::string name = edit.name + "-" + std::to_string(++seen[edit.name]);
        // Colour edits have no ink direction, and under an em of 24 px strokes are
        // mostly anti-aliased grey, which the solid-ink count cannot weigh.
        const bool by_colour = edit.name == "word-recoloured" || edit.name.starts_with("photo-");
        // 10 pt is about 20.8 px at 150 dpi and counts as small, but 41.7 px at 300 dpi does not.
        // A size of 0 skips the test.
        const bool small = edit.size_pt > 0 && edit.size_pt / 72 * dpi < 24;
        const std::string ink = ink_kind(page.base, edit.page, edit.box);
        // A mismatch is only reported; the case is still written with the kinds the edit states.
        if (!by_colour && !small && std::ranges::find(edit.kinds, ink) == edit.kinds.end()) {
          std::cerr << "ornivo-difference-corpus: " << stem << " " << name << " (" << edit.detail
                    << ") draws as \"" << ink << "\", stated otherwise\n";
        }
        // The detail reaches the manifest through extra, because add does not write that field
        // itself.
        json extra = {{"detail", edit.detail},
                      {"changed_box", box_json(edit.changed)},
                      {"changed_pixels", edit.changed_pixels}};
        if (edit.size_pt > 0) extra["size_pt"] = edit.size_pt;
        CorpusCase c;
        c.edit = edit.name;
        c.detail = edit.detail;
        c.boxes = {edit.box};
        c.kinds = edit.kinds;
        deliver(edit.page, name, "clean", c, extra);
        if (options.edited_scans) deliver(edit.page, name, "scan", c, extra);
      }
    }
  }

  json manifest = {{"format", kManifestFormat},
                   {"seed", options.seed},
                   {"page_mm", {options.page_mm.width, options.page_mm.height}},
                   {"cases", entries}};
  std::ofstream out(dir / "manifest.json", std::ios::trunc);
  out << manifest.dump(1) << "\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + (dir / "manifest.json").string());
  return cases;
}

std::vector<CorpusCase> read_manifest(const std::filesystem::path& dir) {
  std::ifstream in(dir / "manifest.json");
  if (!in) throw std::runtime_error("cannot read " + (dir / "manifest.json").string());
  try {
    const json manifest = json::parse(in);
    // Checked before any case is read. The exception thrown here is not a json::exception, so it
    // passes the handler below unchanged.
    if (manifest.at("format").get<int>() != kManifestFormat) {
      throw std::runtime_error("manifest.json has another format");
    }
    std::vector<CorpusCase> cases;
    for (const json& e : manifest.at("cases")) {
      CorpusCase c;
      c.id = e.at("id");
      c.base = dir / e.at("base").get<std::string>();
      c.compare = dir / e.at("compare").get<std::string>();
      c.page = e.at("page");
      c.dpi = e.at("dpi");
      c.base_size = {e.at("base_size").at(0).get<int>(), e.at("base_size").at(1).get<int>()};
      c.delivery = e.at("delivery");
      c.edit = e.at("edit");
      // Absent on unedited copies, hence the default; the other fields read here are required, and
      // a missing one throws.
      c.detail = e.value("detail", "");
      c.kinds = e.at("kinds").get<std::vector<std::string>>();
      for (const json& b : e.at("boxes")) {
        c.boxes.emplace_back(b.at("x").get<int>(), b.at("y").get<int>(), b.at("width").get<int>(),
                             b.at("height").get<int>());
      }
      cases.push_back(std::move(c));
    }
    return cases;
  } catch (const json::exception& e) {
    // Parse errors, missing keys and wrong types all become the runtime_error that the header
    // promises, so callers need not know the JSON library.
    throw std::runtime_error(std::string("manifest.json: ") + e.what());
  }
}

}  // namespace ornivo::corpus
