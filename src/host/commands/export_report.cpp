/*
 * Builds the report from the review text the page sent and the image pair held under its key. The
 * review is read first, so an invalid one fails before the pair is looked up.
 */
#include "host/commands/export_report.hpp"

#include <utility>

#include "align/difference_stages.hpp"
#include "host/answer_json.hpp"
#include "host/command_runner.hpp"
#include "host/difference_pair_cache.hpp"
#include "host/identity.hpp"
#include "review/report_writer.hpp"

namespace ornivo::host::commands {

std::expected<ExportReport::Report, align::CommandError> ExportReport::run(const Arguments& args) {
  auto record = review::read_review(args.review, review::ReviewSource::kFromPage);
  if (!record) return std::unexpected(align::CommandError{std::string(review::kInvalidReviewText)});
  const auto pair = held_difference_pair().find(args.pair_key);
  if (!pair) return std::unexpected(align::CommandError{std::string(kStalePairText)});
  // Replaces any time the page sent; the same value is passed again beside the version below.
  record->saved_at = review::utc_now_iso();
  const cv::Mat& base = pair->images.base;
  cv::Mat placed;
  try {
    // As the search saw it: the compare layer in the base's frame.
    placed = align::place_compare(pair->images.compare, record->settings.placement(), base.size());
  } catch (...) {
    // Caught here so that the page gets a CommandError record, not the plain string
    // run_answering_escapes would send.
    return std::unexpected(align::CommandError{align::current_failure_text()});
  }
  auto html =
      review::report_for_pair(*record, base, placed, pair->dpi, {kVersion, record->saved_at});
  if (!html) return std::unexpected(std::move(html.error()));
  return Report{std::move(*html), review::report_file_name(*record)};
}

void ExportReport::answer(shell::Responder& responder, Report&& report) {
  std::string out = R"({"html":)";
  // json_string supplies the quotes as well as the escapes, so none are written around the values
  // here.
  out += json_string(report.html);
  out += R"(,"fileName":)";
  out += json_string(report.file_name);
  out += '}';
  responder.resolve(out);
}

constinit const CommandEntry export_report = command_entry<ExportReport>();

}  // namespace ornivo::host::commands
