/*
 * Checks that a review of two images becomes one HTML report with three pictures per region, cut
 * from the right pixels. drawn_pair makes a page and an edited, shifted copy, search finds their
 * differences and record_of wraps the regions in a review. place_compare has to move the copy back
 * onto the base first, since report_for_pair and crop_region take one rectangle from both images.
 * read_report then parses the finished HTML back into data and sections. The crop tests call
 * crop_region directly, with regions whose expected sizes can be worked out by hand.
 */
#include "review/report_writer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "align/difference_stages.hpp"
#include "support/report_reading.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::review {
namespace {

using testing::read_report;

constexpr double kDpi = 150;

// A drawn page and a copy of it shifted by (7, 5) with a word's worth of
// edits: a mark taken out, one added, one recoloured.
struct DrawnPair {
  cv::Mat base;
  cv::Mat compare;
  // Undoes the shift made in drawn_pair: 7 left, 5 up, scale 1. The two must stay exact opposites,
  // or the crops no longer line up.
  align::Placement placement{-7, -5, 1};
};

// The three edits lie far apart so that each becomes a region of its own; the tests count on
// exactly three.
DrawnPair drawn_pair() {
  DrawnPair pair;
  pair.base = cv::Mat(400, 600, CV_8UC3, cv::Scalar::all(255));
  cv::putText(pair.base, "proof copy", {40, 120}, cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar::all(0),
              3);
  // OpenCV includes both corners, so 400 to 440 is 41 columns and the mark holds 41 × 41 = 1681
  // pixels, the figures the crop test uses for its region.
  cv::rectangle(pair.base, {400, 60}, {440, 100}, cv::Scalar::all(0), cv::FILLED);
  cv::rectangle(pair.base, {300, 250}, {340, 290}, cv::Scalar::all(0), cv::FILLED);
  cv::Mat edited = pair.base.clone();
  cv::rectangle(edited, {400, 60}, {440, 100}, cv::Scalar::all(255), cv::FILLED);
  cv::rectangle(edited, {100, 250}, {140, 290}, cv::Scalar::all(0), cv::FILLED);
  cv::rectangle(edited, {300, 250}, {340, 290}, cv::Scalar(0, 0, 255), cv::FILLED);
  // A forward map: the pixel at (x, y) goes to (x + 7, y + 5), so the added mark's corner moves
  // from (100, 250) to (107, 255).
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 7, 0, 1, 5);
  // Nearest-neighbour sampling moves whole pixels without blending them, so placing the copy back
  // can restore the exact values. The strips uncovered at the left and top get the page's white.
  cv::warpAffine(edited, pair.compare, shift, edited.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                 cv::Scalar::all(255));
  return pair;
}

// States go round by index, so three regions get one state each, as the report's counts expect.
// Only the first region has a comment, so a filled and an empty one are both written.
ReviewRecord record_of(const DrawnPair& pair, const std::vector<align::DifferenceRegion>& regions) {
  ReviewRecord record;
  record.base = {"proof.png", pair.base.cols, pair.base.rows, std::string(64, '1'), {}, {}};
  record.compare = {
      "corrected.png", pair.compare.cols, pair.compare.rows, std::string(64, '2'), {}, {}};
  record.settings.x = pair.placement.x;
  record.settings.y = pair.placement.y;
  record.settings.ignore = {{0, 0, 20, 20}};
  for (std::size_t i = 0; i < regions.size(); ++i) {
    record.regions.push_back(
        {regions[i], static_cast<ReviewState>(i % 3), i == 0 ? "删掉的方块" : "", {}});
  }
  return record;
}

std::vector<align::DifferenceRegion> search(const DrawnPair& pair) {
  const auto found = align::find_differences(testing::encode(pair.base),
                                             testing::encode(pair.compare), pair.placement, {});
  // ASSERT macros work only in functions that return void. A failed search is therefore recorded
  // here and gives an empty list, which the caller's check of the size can stop on.
  EXPECT_TRUE(found.has_value());
  return found ? found->regions : std::vector<align::DifferenceRegion>{};
}

TEST(ReportWriter, HoldsEveryRegionWithItsThreeCropsAndTheCounts) {
  const DrawnPair pair = drawn_pair();
  const auto regions = search(pair);
  ASSERT_EQ(regions.size(), 3u);
  const ReviewRecord record = record_of(pair, regions);
  const cv::Mat placed = align::place_compare(pair.compare, pair.placement, pair.base.size());
  const auto html =
      report_for_pair(record, pair.base, placed, kDpi, {"9.9.9", "2026-12-17T23:00:00Z"});
  ASSERT_TRUE(html.has_value()) << html.error().message;
  EXPECT_NE(html->find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(html->find("<meta name=\"generator\" content=\"Ornivo 9.9.9\">"), std::string::npos);
  EXPECT_NE(html->find("@media print"), std::string::npos);

  const auto report = read_report(*html);
  EXPECT_FALSE(report.reaches_outside);
  EXPECT_EQ(report.report_version, "1");
  EXPECT_EQ(report.pictures_elsewhere, 0);
  ASSERT_FALSE(report.data.is_discarded());
  EXPECT_EQ(report.data["reportVersion"], 1);
  EXPECT_EQ(report.data["counts"]["kind"],
            (nlohmann::json{{"removed", 1}, {"added", 1}, {"changed", 1}}));
  EXPECT_EQ(report.data["counts"]["state"],
            (nlohmann::json{{"open", 1}, {"checked", 1}, {"fix", 1}}));
  EXPECT_EQ(report.data["base"]["name"], "proof.png");
  EXPECT_EQ(report.data["regions"][0]["comment"], "删掉的方块");
  ASSERT_EQ(report.sections.size(), regions.size());
  // Section i, data entry i and region i must be the same difference: the report keeps the
  // record's order. The expected state is worked out from the index just as in record_of.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& section = report.sections[i];
    EXPECT_EQ(section.kind, align::kind_name(regions[i].kind));
    EXPECT_EQ(section.state, state_name(static_cast<ReviewState>(i % 3)));
    EXPECT_EQ(report.data["regions"][i]["x"], regions[i].x);
    ASSERT_EQ(section.pictures.size(), 3u);
    const char* classes[] = {"crop-base", "crop-compare", "crop-diff"};
    for (int p = 0; p < 3; ++p) {
      const auto& picture = section.pictures[p];
      EXPECT_EQ(picture.css_class, classes[p]);
      ASSERT_FALSE(picture.image.empty()) << i << " " << classes[p];
      EXPECT_EQ(picture.image.size(), picture.declared);
    }
  }
}

TEST(ReportWriter, CropsAreTheRegionWithItsMarginFromEachImage) {
  const DrawnPair pair = drawn_pair();
  const cv::Mat placed = align::place_compare(pair.compare, pair.placement, pair.base.size());
  // The mark taken out of the compare image.
  const align::DifferenceRegion region{400, 60, 41, 41, 1681, align::DifferenceKind::kRemoved};
  const auto crops = crop_region(pair.base, placed, region, kDpi);
  ASSERT_TRUE(crops.has_value());
  const int margin = crop_margin(kDpi);
  // With a margin of 24 this is (376, 36), 89 × 89: inside the 600 × 400 page, so nothing is
  // clipped, and under 360 across, so nothing is scaled and pixels can be compared exactly.
  const cv::Rect area(400 - margin, 60 - margin, 41 + 2 * margin, 41 + 2 * margin);
  EXPECT_EQ(crops->area, area);
  EXPECT_EQ(crops->shown, area.size());
  const auto grey = [](const cv::Mat& image) {
    cv::Mat out;
    cv::cvtColor(image, out, cv::COLOR_BGR2GRAY);
    return out;
  };
  const cv::Mat base = cv::imdecode(crops->base_png, cv::IMREAD_UNCHANGED);
  const cv::Mat compare = cv::imdecode(crops->compare_png, cv::IMREAD_UNCHANGED);
  const cv::Mat difference = cv::imdecode(crops->difference_png, cv::IMREAD_UNCHANGED);
  // A grey page goes as grey, pixel for pixel.
  ASSERT_EQ(base.type(), CV_8U);
  EXPECT_EQ(cv::norm(base, grey(pair.base(area)), cv::NORM_INF), 0);
  // norm needs equal types, so this crop must have one channel as well, although the compare image
  // has a red mark elsewhere: colour outside the crop does not count.
  EXPECT_EQ(cv::norm(compare, grey(placed(area)), cv::NORM_INF), 0);
  // The placed copy is in register: the only difference is the mark, black
  // on white.
  ASSERT_EQ(difference.type(), CV_8U);
  const cv::Rect mark(margin, margin, 41, 41);
  EXPECT_EQ(cv::countNonZero(difference(mark) != 0), 0);
  // Whitening the mark in a copy leaves only stray differences to be found around it.
  cv::Mat outside = difference.clone();
  outside(mark).setTo(255);
  EXPECT_EQ(cv::countNonZero(outside != 255), 0);
}

TEST(ReportWriter, LargeRegionsAreScaledDownAndEdgesClipped) {
  const cv::Mat page(3508, 2480, CV_8UC3, cv::Scalar(10, 200, 30));
  // In the last case the margins would reach from 2352 to 2528, but the page ends at 2480, leaving
  // 128 columns. The height of 1096 is scaled to 360, and 128 × 360 / 1096 gives 42.
  const struct {
    align::DifferenceRegion region;
    cv::Rect area;
    cv::Size shown;
  } cases[] = {
      // At 300 dpi the margin is 48; at the corner it is clipped.
      {{0, 0, 10, 10, 1, align::DifferenceKind::kAdded}, {0, 0, 58, 58}, {58, 58}},
      // Wider than 360 with its margins: scaled to 360 across, aspect kept.
      {{1000, 1000, 904, 104, 1, align::DifferenceKind::kAdded}, {952, 952, 1000, 200}, {360, 72}},
      {{2400, 100, 80, 1000, 1, align::DifferenceKind::kAdded}, {2352, 52, 128, 1096}, {42, 360}},
  };
  for (const auto& c : cases) {
    const auto crops = crop_region(page, page, c.region, 300);
    ASSERT_TRUE(crops.has_value());
    EXPECT_EQ(crops->area, c.area);
    EXPECT_EQ(crops->shown, c.shown);
    const cv::Mat base = cv::imdecode(crops->base_png, cv::IMREAD_UNCHANGED);
    // A coloured page stays in colour.
    EXPECT_EQ(base.type(), CV_8UC3);
    EXPECT_EQ(base.size(), c.shown);
  }
  // 150 and 300 dpi give 24 and 48, in proportion; 50 dpi would give 8 that way, so the margin has
  // a lower bound of 16.
  EXPECT_EQ(crop_margin(50), 16);
  EXPECT_EQ(crop_margin(150), 24);
  // The page's last column is 2479, so this region lies wholly outside. Its margin would reach
  // back into the page, yet no crop is made.
  EXPECT_FALSE(crop_region(page, page, {2480, 0, 5, 5, 1, align::DifferenceKind::kAdded}, 300));
}

TEST(ReportWriter, NamesAndCommentsStayText) {
  const DrawnPair pair = drawn_pair();
  ReviewRecord record = record_of(pair, search(pair));
  record.base.name = "<b>proof</b>.png";
  // Written raw, the closing tag would end a script element early and the rest would run as a new
  // one. The text must be escaped in the HTML and still read back unchanged.
  record.regions[0].comment = "</script><script>alert(1)</script> & more";
  const auto html = report_for_pair(
      record, pair.base, align::place_compare(pair.compare, pair.placement, pair.base.size()), kDpi,
      {"1", "2026-12-17T23:00:00Z"});
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->find("<script>alert"), std::string::npos);
  EXPECT_EQ(html->find("<b>proof"), std::string::npos);
  const auto report = read_report(*html);
  ASSERT_FALSE(report.data.is_discarded());
  EXPECT_EQ(report.data["regions"][0]["comment"], record.regions[0].comment);
  EXPECT_EQ(report.data["base"]["name"], record.base.name);
  EXPECT_EQ(report.sections.size(), record.regions.size());
  // Each of <, > and / becomes an underscore and the .png ending is dropped.
  EXPECT_EQ(report_file_name(record), "_b_proof__b_-校对报告.html");
}

}  // namespace
}  // namespace ornivo::review
