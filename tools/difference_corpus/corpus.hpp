#pragma once
// The corpus on disk: the pages, their copies and manifest.json, which lists
// one case (a base, a compare image and what the finder should say) a line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::corpus {

struct MakeOptions {
  std::uint64_t seed = 1;
  std::vector<double> dpis = {150, 300};
  cv::Size2d page_mm = {148, 210};  // half of A4
  std::vector<std::string> pages = {"latin", "cjk", "table", "photo"};
  bool edited_scans = true;  // also a scan of every edited copy
};

struct CorpusCase {
  std::string id;
  std::filesystem::path base;  // absolute
  std::filesystem::path compare;
  std::string page;
  double dpi = 0;
  cv::Size base_size;
  std::string delivery;  // "clean", "jpeg" or "scan"
  std::string edit;      // "none" on the unedited copies
  std::string detail;
  std::vector<cv::Rect> boxes;     // where the edit is, base pixels
  std::vector<std::string> kinds;  // kinds a region over it may have
};

// Writes the corpus into `dir` (made when missing) with its manifest.json;
// returns the cases written. Throws std::runtime_error on failure.
std::vector<CorpusCase> make_corpus(const std::filesystem::path& dir, const MakeOptions& options);

// Reads dir/manifest.json. Throws std::runtime_error when it cannot.
std::vector<CorpusCase> read_manifest(const std::filesystem::path& dir);

}  // namespace ornivo::corpus
