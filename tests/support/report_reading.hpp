#pragma once
// A report (src/review/report_writer.hpp) read back as a browser or a tool
// would: its embedded data, its region sections and its pictures decoded.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace ornivo::testing {

struct ReportPicture {
  std::string css_class;  // crop-base, crop-compare, crop-diff
  cv::Size declared;      // its width and height attributes
  cv::Mat image;          // decoded from its data URI; empty when it did not decode
};

struct ReportSection {
  std::string kind;   // data-kind
  std::string state;  // data-state
  std::vector<ReportPicture> pictures;
};

struct ReadReport {
  nlohmann::json data;         // script#ornivo-report-data; discarded when missing or not JSON
  std::string report_version;  // meta ornivo-report-version
  std::vector<ReportSection> sections;
  int pictures_elsewhere = 0;  // <img> outside the sections
  // Anything loaded from outside the file: an http(s) or file URL, a link
  // element, a src that is not a data URI.
  bool reaches_outside = false;
};

ReadReport read_report(const std::string& html);

}  // namespace ornivo::testing
