#pragma once
// The corpus's pages and, for each, its copies with one edit each.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::corpus {

// One edited copy of a page.
struct Edit {
  std::string name;    // e.g. "comma-to-full-stop": one row of the check's table
  std::string detail;  // what exactly, for a person reading the manifest
  // The kinds a region over the edit may have; more than one where the edit
  // is honestly ambiguous.
  std::vector<std::string> kinds;
  double size_pt = 0;  // type size of the edited text; 0 for rules and the photo
  cv::Mat page;        // the page with the edit, otherwise pixel for pixel the base
  // Where the edit is, in base pixels: the boxes of what was drawn there
  // before and after, joined.
  cv::Rect box;
  cv::Rect changed;        // the box of the pixels that differ from the base
  int changed_pixels = 0;  // pixels differing by more than 32 levels in some channel
};

struct CorpusPage {
  std::string kind;  // "latin", "cjk", "table" or "photo"
  cv::Mat base;      // 8-bit BGR
  std::vector<Edit> edits;
};

inline const std::vector<std::string> kPageKinds = {"latin", "cjk", "table", "photo"};

// The page of `kind` at `dpi` on a sheet of `size_mm`, its text and the places
// of its edits chosen by `seed`. Throws std::runtime_error when a page has no
// place for one of its edits (a seed whose text lacks a comma, say).
CorpusPage make_page(const std::string& kind, double dpi, cv::Size2d size_mm, std::uint64_t seed);

}  // namespace ornivo::corpus
