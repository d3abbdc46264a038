/*
 * Exports a report for a pair of images that an earlier find left held under its pairKey. The
 * tests go through the commands in the page's order: find the differences, open the review, build
 * a review from both answers, export. The report is then read back to check states, counts and
 * crops, and two refusals are checked.
 */
#include "host/commands/export_report.hpp"

#include "host/commands/open_review.hpp"
#include "host/commands/review_pair.hpp"
#include "support/report_reading.hpp"

namespace ornivo::host {
namespace {

using nlohmann::json;

using ExportReport = ReviewPair;

TEST_F(ExportReport, TheHeldPairsReportWithTheReviewsStates) {
  const json found = find();
  ASSERT_EQ(found["regions"].size(), 2u);
  const json opened =
      json::parse(call(commands::open_review, json{{"pairKey", found["pairKey"]}}.dump()).json);
  json review = page_review(found, opened, "fix");
  // The two regions get different states, so a report that applied one state to all, or mixed up
  // their order, would fail.
  review["regions"][1]["state"] = "checked";
  const auto exported = call(commands::export_report,
                             json{{"pairKey", found["pairKey"]}, {"review", review.dump()}}.dump());
  ASSERT_TRUE(exported.ok) << exported.json.substr(0, 300);
  const json answer = json::parse(exported.json);
  EXPECT_EQ(answer["fileName"], "a-校对报告.html");
  const auto report = testing::read_report(answer["html"]);
  EXPECT_FALSE(report.reaches_outside);
  ASSERT_EQ(report.sections.size(), 2u);
  EXPECT_EQ(report.sections[0].state, "fix");
  EXPECT_EQ(report.sections[1].state, "checked");
  EXPECT_EQ(report.data["counts"]["state"], (json{{"open", 0}, {"checked", 1}, {"fix", 1}}));
  EXPECT_EQ(report.data["base"]["sha256"], opened["base"]["sha256"]);
  // The crops come from the held images: the added square is black in the
  // compare crop and absent from the base crop.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(report.sections[i].pictures.size(), 3u);
    for (const auto& picture : report.sections[i].pictures) ASSERT_FALSE(picture.image.empty());
  }
  const auto added =
      std::ranges::find(found["regions"], "added", [](const json& r) { return r["kind"]; });
  // Asserted before the iterator is turned into an index: the section at the same position as the
  // region is read next.
  ASSERT_NE(added, found["regions"].end());
  const auto& pictures = report.sections[added - found["regions"].begin()].pictures;
  double darkest_base, darkest_compare;
  // A darkest value of 255 means the whole base crop is white, while 0 in the compare crop shows
  // the black square.
  cv::minMaxLoc(pictures[0].image, &darkest_base);
  cv::minMaxLoc(pictures[1].image, &darkest_compare);
  EXPECT_EQ(darkest_base, 255);
  EXPECT_EQ(darkest_compare, 0);
}

TEST_F(ExportReport, FailsForAPairNoLongerHeldOrABadReview) {
  const json found = find();
  const json opened =
      json::parse(call(commands::open_review, json{{"pairKey", found["pairKey"]}}.dump()).json);
  json outside = page_review(found, opened);
  // Moves a region far outside the image. This case has to run while the pair is still held, or
  // the stale pair would be the reason for refusal.
  outside["regions"][0]["x"] = 5000;
  const auto bad = call(commands::export_report,
                        json{{"pairKey", found["pairKey"]}, {"review", outside.dump()}}.dump());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, command_error_record({"复核记录无效"}));
  call(commands::forget_differences, "{}");
  // The review is a valid one this time, so only the forgotten pair can make the export fail.
  const auto stale = call(
      commands::export_report,
      json{{"pairKey", found["pairKey"]}, {"review", page_review(found, opened).dump()}}.dump());
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.json, command_error_record({std::string(kStalePairText)}));
}

}  // namespace
}  // namespace ornivo::host
