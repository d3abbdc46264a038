/*
 * Checks find_differences by changing a drawn page in a known place and comparing the regions
 * found with the rectangle of that change. draw_text_page keeps the other words where they were,
 * so a region elsewhere is a failure. Further tests send a simulated scan through align_images
 * first, or call prepare_search on a hand-made pair to control its coverage mask. Settings and
 * placements outside their ranges must be answered with their own texts.
 */
#include "align/find_differences.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "support/declared_size.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::align {
namespace {

// An A4 page at 150 dpi.
const cv::Size kA4{1240, 1754};

// Lines of words at known places, so that one word can be changed or a stop
// added; the body of the page is drawn the same way in every variant.
struct TextPage {
  cv::Mat image;
  cv::Rect changed_word;  // where word kChangedWord sits
};

// Counts words from the top of the page, starting at 0. The word is words[57 * 7 % 18] = words[3],
// "the", which is much narrower than its replacement "revised".
constexpr int kChangedWord = 57;

// Fills the page line by line and notes where word kChangedWord lands. A page too small to reach
// that word leaves changed_word empty, as the 300 x 400 one does with its four lines of 100 px.
TextPage draw_text_page(cv::Size size, const std::string& replacement = {},
                        bool full_stop = false) {
  // The 18 in the index below is the length of this list and must change with it. Since 7 and 18
  // share no factor, all 18 words appear before one repeats.
  static const std::vector<std::string> words = {
      "proof",  "reading", "against", "the",   "original", "layout", "every",  "change", "counts",
      "margin", "figure",  "caption", "Table", "page",     "line",   "column", "print",  "edition"};
  TextPage page{cv::Mat(size, CV_8UC3, cv::Scalar::all(255)), {}};
  const double font = 0.9;
  const int thickness = 2;
  int index = 0;
  // y is the baseline of a line, not its top. An A4 page gets 35 lines, from 120 to 1616.
  for (int y = 120; y < size.height - 120; y += 44) {
    int x = 100;
    for (;;) {
      std::string word = words[static_cast<std::size_t>(index * 7 % 18)];
      if (index == kChangedWord && !replacement.empty()) word = replacement;
      int baseline = 0;
      // Measured on the original word even when a replacement is drawn, so the words after it keep
      // their places and only one word differs between variants.
      const cv::Size extent = cv::getTextSize(words[static_cast<std::size_t>(index * 7 % 18)],
                                              cv::FONT_HERSHEY_SIMPLEX, font, thickness, &baseline);
      // Leaves without raising index, so the word that did not fit opens the next line.
      if (x + extent.width > size.width - 100) break;
      cv::putText(page.image, word, {x, y}, cv::FONT_HERSHEY_SIMPLEX, font, cv::Scalar::all(0),
                  thickness, cv::LINE_AA);
      if (index == kChangedWord) {
        const cv::Size drawn =
            cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, font, thickness, &baseline);
        // putText places text by its baseline, so the box starts one text height above y and
        // reaches below it by the descenders. The wider of the two words sets the width, since
        // erased and new strokes both count as changed.
        page.changed_word = cv::Rect(x, y - extent.height, std::max(extent.width, drawn.width),
                                     extent.height + baseline);
        // A stop of 9 px: the smallest dot kept is about 7 px across (36
        // changed pixels); smaller specks are taken for scan noise.
        if (full_stop) {
          // The dot covers the columns from 2 to 10 px after the word, inside the gap of 22 px
          // before the next one.
          cv::circle(page.image, {x + extent.width + 6, y - 4}, 4, cv::Scalar::all(0), cv::FILLED);
        }
      }
      x += extent.width + 22;
      ++index;
    }
  }
  return page;
}

// A scanner's view of the page: turned, enlarged, slightly blurred and noisy.
cv::Mat scan_of(const cv::Mat& page) {
  // Rotation and scale leave the page's centre in place. Adding to the last column afterwards
  // moves the result 70 px right and 90 px down on the larger canvas.
  cv::Mat scan_from_page = cv::Mat::eye(3, 3, CV_64F);
  cv::getRotationMatrix2D({page.cols / 2.f, page.rows / 2.f}, -2.5, 1.12)
      .copyTo(scan_from_page.rowRange(0, 2));
  scan_from_page.at<double>(0, 2) += 70;
  scan_from_page.at<double>(1, 2) += 90;
  cv::Mat scan = testing::warp_onto_white(page, scan_from_page, {page.cols + 220, page.rows + 260});
  cv::GaussianBlur(scan, scan, {3, 3}, 0.6);
  // Noise has negative values, so it is added in signed 16 bits and brought back to 8 bits at the
  // end, where the conversion clamps to 0..255. The fixed seed keeps the scan the same on each
  // run.
  cv::Mat noise(scan.size(), CV_16SC3);
  cv::RNG rng(11);
  rng.fill(noise, cv::RNG::NORMAL, 0, 5);
  cv::Mat noisy;
  scan.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(scan, CV_8UC3);
  return scan;
}

// True when the region lies wholly inside inner grown by slack on all sides and also touches inner
// itself. The second condition rejects a box that sits only in the margin. The region need not
// cover inner.
bool box_holds(const DifferenceRegion& region, const cv::Rect& inner, int slack) {
  const cv::Rect box(region.x, region.y, region.width, region.height);
  const cv::Rect outer(inner.x - slack, inner.y - slack, inner.width + 2 * slack,
                       inner.height + 2 * slack);
  return (box & outer) == box && (box & inner).area() > 0;
}

struct DrawnCase {
  const char* name;
  cv::Mat base;
  cv::Mat compare;
  Placement placement;
  DifferenceSettings settings;
  std::vector<cv::Rect> expected;  // one region inside each (with slack), in this order
  int slack;
};

std::vector<DrawnCase> drawn_cases() {
  std::vector<DrawnCase> cases;
  const TextPage page = draw_text_page(kA4);
  const TextPage stop = draw_text_page(kA4, {}, true);
  const TextPage word = draw_text_page(kA4, "revised");
  cases.push_back({"identical", page.image, page.image.clone(), {}, {}, {}, 0});
  // No word is replaced here, so the right edge of changed_word is the end of the drawn word. The
  // dot, 2 to 10 px beyond it, fits the expected width of 14.
  cases.push_back({"full stop added",
                   page.image,
                   stop.image,
                   {},
                   {},
                   {{page.changed_word.br().x, page.changed_word.y, 14, page.changed_word.height}},
                   2});
  cases.push_back({"word changed", page.image, word.image, {}, {}, {word.changed_word}, 30});

  // A block cut out and pasted lower: two regions, where it was and where it is.
  cv::Mat moved = page.image.clone();
  const cv::Rect block(100, 300, 500, 120);
  // The old place is whitened first, then the block is copied from the untouched page, because
  // moved no longer holds it. Its new place starts at y = 1200.
  moved(block).setTo(cv::Scalar::all(255));
  page.image(block).copyTo(moved(block + cv::Point(0, 900)));
  cases.push_back(
      {"block moved", page.image, moved, {}, {}, {block, block + cv::Point(0, 900)}, 2});

  // The same page drawn 7 px right and 4 px down, and twice as large.
  cv::Mat shifted(kA4, CV_8UC3, cv::Scalar::all(255));
  // The last 7 columns and 4 rows are dropped to make room. They are white, as the text ends at
  // least 100 px from the right edge, so nothing is missing once the shift is undone.
  page.image(cv::Rect(0, 0, kA4.width - 7, kA4.height - 4))
      .copyTo(shifted(cv::Rect(7, 4, kA4.width - 7, kA4.height - 4)));
  // The placement maps the compare image back onto the base: drawn 7 right and 4 down, it is moved
  // by -7 and -4.
  cases.push_back({"shift placed back", page.image, shifted, {-7, -4, 1}, {}, {}, 0});
  cv::Mat doubled;
  // Nearest-neighbour scaling repeats each pixel as a 2x2 block without mixing colours, so halving
  // it can give back the exact page.
  cv::resize(page.image, doubled, {}, 2, 2, cv::INTER_NEAREST);
  cases.push_back({"scale placed back", page.image, doubled, {0, 0, 0.5}, {}, {}, 0});

  // A patch darkened by exactly 40: found below that tolerance, not at it.
  cv::Mat darker = page.image.clone();
  const cv::Rect patch(600, 700, 80, 50);
  // White drops from 255 to 215, while black stays at 0 because the subtraction saturates. No
  // pixel changes by more than 40, so the two tolerances lie on either side of a strict
  // comparison.
  darker(patch) -= cv::Scalar::all(40);
  cases.push_back({"tolerance below a change", page.image, darker, {}, {39, 24, {}}, {patch}, 0});
  cases.push_back({"tolerance at a change", page.image, darker, {}, {40, 24, {}}, {}, 0});
  return cases;
}

TEST(FindDifferences, DrawnCases) {
  for (const DrawnCase& c : drawn_cases()) {
    SCOPED_TRACE(c.name);
    const DifferenceResult found = find_differences(
        testing::encode(c.base), testing::encode(c.compare), c.placement, c.settings);
    ASSERT_TRUE(found) << found.error().message;
    // The streamed text is built only when the assertion fails, and then lists the regions that
    // were found.
    ASSERT_EQ(found->regions.size(), c.expected.size()) << [&] {
      std::string list;
      for (const DifferenceRegion& r : found->regions) {
        list += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
                "x" + std::to_string(r.height) + "; ";
      }
      return list;
    }();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const DifferenceRegion& region = found->regions[i];
      EXPECT_TRUE(box_holds(region, c.expected[i], c.slack))
          << "region " << i << " at " << region.x << "," << region.y << " " << region.width << "x"
          << region.height << " expected near " << c.expected[i];
      EXPECT_GT(region.pixels, 0u);
      // A region can hold no more changed pixels than its box has. The cast widens the width
      // before the multiplication.
      EXPECT_LE(region.pixels, static_cast<std::uint64_t>(region.width) * region.height);
      total += region.pixels;
    }
    // The total covers only pixels in reported regions: specks dropped as noise must not be
    // counted in it.
    EXPECT_EQ(found->changed_pixels, total);
  }
}

TEST(FindDifferences, PlacementOffBySeveralPixelsShowsEdges) {
  // Four words far apart, listed in reading order: by the tops of their boxes,
  // then from the left.
  cv::Mat page(kA4, CV_8UC3, cv::Scalar::all(255));
  // The first two words test the order: the one at x = 800 has its top 10 px higher and comes
  // first, although it is further right. The lower two share a top, so the left one leads.
  const std::vector<cv::Point> at = {{800, 200}, {100, 210}, {100, 1200}, {800, 1200}};
  std::vector<cv::Rect> words;
  for (const cv::Point& p : at) {
    int baseline = 0;
    const cv::Size extent = cv::getTextSize("proof", cv::FONT_HERSHEY_SIMPLEX, 0.9, 2, &baseline);
    cv::putText(page, "proof", p, cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar::all(0), 2,
                cv::LINE_AA);
    words.emplace_back(p.x, p.y - extent.height, extent.width, extent.height + baseline);
  }
  const auto bytes = testing::encode(page);
  const DifferenceResult right = find_differences(bytes, bytes, {});
  ASSERT_TRUE(right) << right.error().message;
  EXPECT_TRUE(right->regions.empty());
  // The page is compared with itself, placed 4 px right and 3 px down. The edges of the letters
  // then differ, and each word must form one region. The slack of 6 leaves room for the shift.
  const DifferenceResult off = find_differences(bytes, bytes, {4, 3, 1});
  ASSERT_TRUE(off) << off.error().message;
  ASSERT_EQ(off->regions.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(box_holds(off->regions[i], words[i], 6)) << "region " << i;
  }
}

TEST(FindDifferences, AlignedScanShowsOnlyTheChange) {
  const TextPage page = draw_text_page(kA4);
  const TextPage changed = draw_text_page(kA4, "revised");
  const auto base = testing::encode(page.image);
  // The unchanged pass shows that noise, blur and resampling alone yield no region at the default
  // settings. Without it, the single region of the second pass would prove less.
  for (const bool with_change : {false, true}) {
    SCOPED_TRACE(with_change ? "with a changed word" : "unchanged");
    const AlignResult aligned =
        align_images(base, testing::encode(scan_of(with_change ? changed.image : page.image)));
    ASSERT_TRUE(aligned) << aligned.error().message;
    const DifferenceResult found = find_differences(base, *aligned, {});
    ASSERT_TRUE(found) << found.error().message;
    // The scan leaves white margins the page does not have only outside the
    // page, which the alignment cuts off; inside, only the word may differ.
    ASSERT_EQ(found->regions.size(), with_change ? 1u : 0u);
    if (with_change) {
      EXPECT_TRUE(box_holds(found->regions[0], changed.changed_word, 40));
    }
  }
}

TEST(FindDifferences, AnAlignedImagesOwnBorderIsNoDifference) {
  // An aligned scan that was cut short: below its picture the warp filled
  // white. That band is no removed paragraph, as long as the pair says where
  // the compare image holds picture.
  const TextPage page = draw_text_page(kA4);
  // The clone matters: a plain cv::Mat copy shares its pixels, and whitening the compare image
  // would whiten the base too. The empty last member leaves the coverage unknown.
  DecodedPair pair{{page.image, page.image.clone()}, kDefaultDpi, {}};
  // 1754 * 3 / 4 gives 1315, the first row of the white band.
  const int cut = kA4.height * 3 / 4;
  pair.images.compare.rowRange(cut, kA4.height).setTo(cv::Scalar::all(255));
  // Holds pair by reference and prepares the search anew on each call, so the second call sees the
  // coverage set in between.
  const auto regions_of = [&] {
    const auto prepared = prepare_search(pair, {});
    EXPECT_TRUE(prepared) << prepared.error().message;
    const DifferenceResult found = prepared->search({});
    EXPECT_TRUE(found) << found.error().message;
    return found->regions;
  };
  const std::vector<DifferenceRegion> unknown = regions_of();
  ASSERT_FALSE(unknown.empty());
  // Regions are ordered by their tops, so the last one is the place to look for a difference
  // reaching into the band.
  EXPECT_GE(unknown.back().y + unknown.back().height, cut);
  // Zero marks pixels without picture and 255 those with it. The end of rowRange is exclusive, so
  // row cut itself is already uncovered.
  pair.compare_coverage = cv::Mat(kA4, CV_8U, cv::Scalar(0));
  pair.compare_coverage.rowRange(0, cut).setTo(255);
  EXPECT_TRUE(regions_of().empty());
}

TEST(FindDifferences, UncoveredBasePixelsCountAgainstWhite) {
  cv::Mat base(200, 200, CV_8UC3, cv::Scalar(40, 40, 40));
  // The compare image covers only the upper 100 rows. Below them the base's 40 stands against
  // white, a difference of 215, which makes one region of 200 * 100 = 20,000 pixels. It counts as
  // removed, since only the base has content there.
  const cv::Mat compare(100, 200, CV_8UC3, cv::Scalar(40, 40, 40));
  const DifferenceResult found =
      find_differences(testing::encode(base), testing::encode(compare), {});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->regions.size(), 1u);
  EXPECT_EQ(found->regions[0],
            (DifferenceRegion{0, 100, 200, 100, 200 * 100, DifferenceKind::kRemoved}));
}

TEST(FindDifferences, BadInputIsAnsweredWithItsText) {
  const auto page = testing::encode(draw_text_page({300, 400}).image);
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> base;
    std::vector<std::uint8_t> compare;
    Placement placement;
    DifferenceSettings settings;
    std::string_view text;
  };
  // Ignored areas are measured against the 300 x 400 page: x 250 plus width 51 ends at 301, one
  // past the edge. In the wrapping case 2147483000 + 2000 exceeds 2147483647, so an end computed
  // in 32-bit int would overflow and could seem to lie inside.
  const std::vector<Bad> cases = {
      {"undecodable base", junk, page, {}, {}, kUndecodableImage},
      {"undecodable compare", page, junk, {}, {}, kUndecodableImage},
      {"too large", testing::png_declaring(30000, 30000), page, {}, {}, kImageTooLarge},
      {"tolerance below 0", page, page, {}, {-1, 24, {}}, kToleranceOutOfRange},
      {"tolerance above 255", page, page, {}, {256, 24, {}}, kToleranceOutOfRange},
      {"grouping below 0", page, page, {}, {32, -1, {}}, kGroupDistanceOutOfRange},
      {"grouping too far",
       page,
       page,
       {},
       {32, kMaxGroupDistance + 1, {}},
       kGroupDistanceOutOfRange},
      {"scale 0", page, page, {0, 0, 0}, {}, kScaleOutOfRange},
      {"scale negative", page, page, {0, 0, -1}, {}, kScaleOutOfRange},
      {"scale not a number", page, page, {0, 0, nan}, {}, kScaleOutOfRange},
      {"shift infinite", page, page, {inf, 0, 1}, {}, kShiftOutOfRange},
      {"shift too far", page, page, {0, -2e6, 1}, {}, kShiftOutOfRange},
      {"ignore past the right edge",
       page,
       page,
       {},
       {32, 24, {{250, 0, 51, 10}}},
       kIgnoreOutOfRange},
      {"ignore above the top", page, page, {}, {32, 24, {{0, -1, 10, 10}}}, kIgnoreOutOfRange},
      {"ignore of no width", page, page, {}, {32, 24, {{0, 0, 0, 10}}}, kIgnoreOutOfRange},
      {"ignore of negative height", page, page, {}, {32, 24, {{5, 5, 10, -3}}}, kIgnoreOutOfRange},
      {"ignore wrapping round",
       page,
       page,
       {},
       {32, 24, {{2147483000, 0, 2000, 10}}},
       kIgnoreOutOfRange},
      {"too many ignored",
       page,
       page,
       {},
       {32, 24, std::vector<IgnoreRect>(101, {0, 0, 1, 1})},
       kTooManyIgnoreRects},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const DifferenceResult found = find_differences(c.base, c.compare, c.placement, c.settings);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, c.text);
  }
  // The edges of each range are accepted.
  for (const DifferenceSettings& edge :
       {DifferenceSettings{0, 0, {}}, DifferenceSettings{255, 256, {}},
        DifferenceSettings{32, 24, std::vector<IgnoreRect>(100, {0, 0, 300, 400})}}) {
    // Both ends of each range are included: tolerance 0 and 255, grouping 0 and 256. A hundred
    // areas are still allowed, they may repeat, and one may cover the page exactly up to its
    // edges.
    EXPECT_TRUE(find_differences(page, page, {}, edge));
  }
}

}  // namespace
}  // namespace ornivo::align
