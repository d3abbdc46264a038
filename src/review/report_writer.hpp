#pragma once
// The report: one self-contained HTML file (UTF-8, no outside resource) that
// shows a review, opens offline in any browser and prints one region per
// block. Its data also sit in it as JSON (script#ornivo-report-data), for
// tools and tests.

#include <span>
#include <string>
#include <string_view>

#include "review/region_crops.hpp"
#include "review/review_record.hpp"

namespace ornivo::review {

inline constexpr int kReportVersion = 1;

struct ReportHeader {
  std::string_view program_version;  // "1.0.0"
  std::string generated_at;          // UTC, ISO 8601
};

// `crops` holds one entry per region of `record`, in its order.
std::string report_html(const ReviewRecord& record, std::span<const RegionCrops> crops,
                        const ReportHeader& header);

// "<base name without extension>-校对报告.html".
std::string report_file_name(const ReviewRecord& record);

// Crops every region of `record` from one pair (`placed`: the compare image in
// the base's frame) and writes the report: what the window exports.
std::expected<std::string, align::CommandError> report_for_pair(const ReviewRecord& record,
                                                                const cv::Mat& base,
                                                                const cv::Mat& placed, double dpi,
                                                                const ReportHeader& header);

}  // namespace ornivo::review
