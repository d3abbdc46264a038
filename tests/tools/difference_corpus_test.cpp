// The difference finder on a small corpus made here: A6 pages at 300 dpi with
// real fonts, one edit per copy. Every clean edit is found with its kind,
// unedited copies show nothing, an ignore rectangle hides an edit, and the
// kind follows the direction of the edit.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "difference_corpus/check_corpus.hpp"
#include "difference_corpus/corpus.hpp"

namespace ornivo::corpus {
namespace {

std::string kinds_of(const CaseResult& r) {
  std::string out;
  for (const auto& region : r.regions) {
    out += std::string(align::kind_name(region.kind)) + "@" + std::to_string(region.x) + "," +
           std::to_string(region.y) + "+" + std::to_string(region.width) + "x" +
           std::to_string(region.height) + " ";
  }
  return out.empty() ? "no region" : out;
}

class DifferenceCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() /
           ("ornivo-difference-corpus-" + std::to_string(getpid()));
    MakeOptions options;
    options.seed = 7;
    options.dpis = {300};
    options.page_mm = {105, 148};  // A6 keeps the run short; the type keeps its real size
    options.edited_scans = false;
    cases_ = make_corpus(dir_, options);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::vector<CorpusCase> where(const std::string& edit, const std::string& delivery) {
    std::vector<CorpusCase> out;
    for (const CorpusCase& c : cases_) {
      const bool edit_matches = edit.empty() ? c.edit != "none" : c.edit == edit;
      if (edit_matches && c.delivery == delivery) out.push_back(c);
    }
    return out;
  }

  static inline std::filesystem::path dir_;
  static inline std::vector<CorpusCase> cases_;
};

TEST_F(DifferenceCorpus, EveryCleanEditIsFoundWithItsKindAndNothingElse) {
  const std::set<std::string> every_edit = {
      "full-stop-removed", "comma-to-full-stop", "full-stop-to-comma",   "accent-dropped",
      "letter-changed",    "digit-changed",      "hyphen-to-dash",       "dash-to-hyphen",
      "line-moved",        "word-recoloured",    "cjk-stroke",           "rule-moved-1px",
      "rule-moved-2px",    "photo-object-added", "photo-object-removed", "photo-patch-recoloured"};
  std::set<std::string> seen;
  for (const CorpusCase& c : where("", "clean")) {
    SCOPED_TRACE(c.id + ": " + c.detail);
    seen.insert(c.edit);
    const CaseResult r = run_case(c, {});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.found) << kinds_of(r);
    EXPECT_TRUE(r.right_kind) << kinds_of(r);
    EXPECT_EQ(r.false_regions, 0) << kinds_of(r);
  }
  EXPECT_EQ(seen, every_edit);
}

TEST_F(DifferenceCorpus, UneditedCopiesShowNothing) {
  struct Row {
    const char* delivery;
    std::size_t most_regions;
  };
  // A scan may keep one speck of dust's worth; a re-saved file nothing.
  for (const Row row : {Row{"clean", 0}, Row{"jpeg", 0}, Row{"scan", 1}}) {
    const std::vector<CorpusCase> unedited = where("none", row.delivery);
    ASSERT_EQ(unedited.size(), 4u) << row.delivery;
    for (const CorpusCase& c : unedited) {
      SCOPED_TRACE(c.id);
      const CaseResult r = run_case(c, {});
      ASSERT_EQ(r.error, "");
      EXPECT_LE(r.regions.size(), row.most_regions) << kinds_of(r);
    }
  }
}

TEST_F(DifferenceCorpus, AnIgnoreRectangleOverAnEditLeavesNothing) {
  for (const CorpusCase& c : where("", "clean")) {
    SCOPED_TRACE(c.id + ": " + c.detail);
    const int slack = slack_pixels(c.dpi);
    align::DifferenceSettings settings;
    for (const cv::Rect& box : c.boxes) {
      const cv::Rect grown(box.x - slack, box.y - slack, box.width + 2 * slack,
                           box.height + 2 * slack);
      const cv::Rect inside = grown & cv::Rect({0, 0}, c.base_size);
      settings.ignore.push_back({inside.x, inside.y, inside.width, inside.height});
    }
    const CaseResult r = run_case(c, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.regions.empty()) << kinds_of(r);
  }
}

TEST_F(DifferenceCorpus, TheKindFollowsTheDirectionOfTheEdit) {
  // Each edit compared both ways: the base with the edit's copy, then the copy
  // with the base. What one way removes the other way adds.
  struct Row {
    const char* edit;
    const char* forward;
    const char* backward;
  };
  const Row rows[] = {
      {"full-stop-removed", "removed", "added"},
      {"accent-dropped", "removed", "added"},
      {"word-recoloured", "changed", "changed"},
      {"rule-moved-2px", "changed", "changed"},
  };
  for (const Row& row : rows) {
    const std::vector<CorpusCase> edited = where(row.edit, "clean");
    ASSERT_FALSE(edited.empty()) << row.edit;
    for (const CorpusCase& c : edited) {
      SCOPED_TRACE(c.id + ": " + c.detail);
      for (const bool swapped : {false, true}) {
        const CaseResult r = run_case(c, {}, swapped);
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.found) << (swapped ? "backward: " : "forward: ") << kinds_of(r);
        for (const auto& region : r.regions) {
          EXPECT_EQ(std::string(align::kind_name(region.kind)),
                    swapped ? row.backward : row.forward)
              << kinds_of(r);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ornivo::corpus
