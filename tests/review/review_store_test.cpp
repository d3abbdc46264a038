/*
 * Checks that reviews are kept on disk under a key made from the digests of both inputs, and that
 * no file already there is lost. Each test gets a home folder of its own and a ReviewStore on a
 * reviews folder inside it, then compares what open and save report with the files really present.
 * open has four outcomes here: nothing saved, a record, a broken file moved aside, and a newer
 * file left in place. Its saved flag tells whether this review can be saved, not whether a record
 * was found.
 */
#include "review/review_store.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "review/content_hash.hpp"

namespace ornivo::review {
namespace {

namespace fs = std::filesystem;

std::string sha_of(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory is listed in no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class ReviewStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    home_ = fs::temp_directory_path() /
            ("ornivo-review-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Only named here, not created: the first open has to cope with a missing folder, and the
    // first save has to make it.
    folder_ = home_ / "ornivo" / "reviews";
  }
  void TearDown() override { fs::remove_all(home_); }

  // A review of the pair whose inputs hold these texts.
  static ReviewRecord review_of(std::string_view base, std::string_view compare) {
    ReviewRecord record;
    // The digests come from the given texts, so changing one text changes the key just as an
    // edited input file would. The image sizes and names stay the same and play no part in it.
    record.base = {"a.png", 40, 30, sha_of(base), {}, {}};
    record.compare = {"b.png", 40, 30, sha_of(compare), {}, {}};
    record.settings.ignore = {{1, 2, 3, 4}};
    ReviewedRegion region;
    region.region = {5, 6, 7, 8, 20, align::DifferenceKind::kAdded};
    region.state = ReviewState::kFix;
    region.comment = "字号不对";
    record.regions = {region};
    return record;
  }

  fs::path home_;
  fs::path folder_;
};

TEST_F(ReviewStoreTest, TheFolderFollowsTheDataHome) {
  // Copied into strings at once, because the pointer from getenv may not outlive the setenv calls
  // below.
  const std::string saved_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(reviews_folder(), fs::path("/data/ornivo/reviews"));
  // A relative XDG_DATA_HOME is passed over, as the XDG rules say.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(reviews_folder(), fs::path("/home/someone/.local/share/ornivo/reviews"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(reviews_folder(), fs::path("/home/someone/.local/share/ornivo/reviews"));
  // Puts the environment back for the tests that follow in this process. The checks above are
  // EXPECT and not ASSERT, so a failed one still gets here. A variable that was set but empty ends
  // up unset.
  saved_data.empty() ? ::unsetenv("XDG_DATA_HOME")
                     : ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  saved_home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(ReviewStoreTest, ComesBackForTheSamePairAndAFreshOneForAChangedInput) {
  const ReviewStore store(folder_);
  const ReviewRecord first = review_of("base bytes", "compare bytes");
  const std::string key = review_key(first.base.sha256, first.compare.sha256);
  EXPECT_FALSE(store.open(key).record.has_value());
  ASSERT_TRUE(store.save(key, first).has_value());

  const OpenedReview again = store.open(key);
  ASSERT_TRUE(again.record.has_value());
  EXPECT_FALSE(again.notice.has_value());
  EXPECT_TRUE(again.saved);
  // review_of does not fill in saved_at, so the time has to come from saving.
  EXPECT_FALSE(again.record->saved_at.empty());
  ASSERT_EQ(again.record->regions.size(), 1u);
  EXPECT_EQ(again.record->regions[0].region, first.regions[0].region);
  EXPECT_EQ(again.record->regions[0].state, ReviewState::kFix);
  EXPECT_EQ(again.record->regions[0].comment, "字号不对");
  EXPECT_EQ(again.record->settings.ignore, first.settings.ignore);

  // The compare file changed: another key, nothing saved under it, the old
  // review untouched after the new one is saved.
  const std::string old_text = read_text(store.path_of(key));
  ReviewRecord changed = review_of("base bytes", "compare bytes, corrected");
  const std::string changed_key = review_key(changed.base.sha256, changed.compare.sha256);
  // If both keys were equal, the second save would replace the first file and the checks below
  // would mean nothing.
  ASSERT_NE(changed_key, key);
  EXPECT_FALSE(store.open(changed_key).record.has_value());
  changed.regions.clear();
  ASSERT_TRUE(store.save(changed_key, changed).has_value());
  EXPECT_EQ(read_text(store.path_of(key)), old_text);
  // A review without regions is still a review: an empty list must come back as a record, unlike a
  // file that lacks the list.
  EXPECT_TRUE(store.open(changed_key).record->regions.empty());
  // Written atomically: only the two reviews, no temporary file left.
  std::vector<std::string> expected{key + ".json", changed_key + ".json"};
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(folder_), expected);
}

TEST_F(ReviewStoreTest, ABrokenFileIsSetAsideAndAFreshReviewStarts) {
  const ReviewStore store(folder_);
  const std::string key = review_key(sha_of("x"), sha_of("y"));
  const std::string valid_but_other = R"({"format":"other","version":1})";
  // Four ways to be unreadable: empty, cut off in the middle, valid JSON of another format, and
  // bytes that are not text. The last passes its length, 10, because it contains a zero byte.
  for (const std::string_view content :
       {std::string_view(""), std::string_view("{\"format\":\"ornivo-review\",\"ver"),
        std::string_view(valid_but_other), std::string_view("\xff\xfe\x00garbage", 10)}) {
    // Starting each round with an empty folder lets the counts of one and two files below speak
    // for this content alone.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_text(store.path_of(key), content);
    const OpenedReview opened = store.open(key);
    EXPECT_FALSE(opened.record.has_value());
    // Nothing was read, but the broken file is out of the way, so the new review can be saved
    // under the same key.
    EXPECT_TRUE(opened.saved);
    const std::vector<std::string> names = names_in(folder_);
    ASSERT_EQ(names.size(), 1u) << content;
    EXPECT_TRUE(names[0].starts_with(key + ".json.broken-")) << names[0];
    // The time depends on the clock, so only its length is checked: 64 for the key, 5 for ".json",
    // 8 for ".broken-" and 15 for the time, 92 in all.
    EXPECT_EQ(names[0].size(), (key + ".json.broken-20261217T230000").size()) << names[0];
    // Kept as it was, never deleted.
    EXPECT_EQ(read_text(folder_ / names[0]), content);
    ASSERT_TRUE(opened.notice.has_value());
    EXPECT_EQ(*opened.notice, "复核记录已损坏，已另存为 " + names[0] + "，已开始新的复核");
    // The next save writes a fresh review beside it.
    ASSERT_TRUE(store.save(key, review_of("x", "y")).has_value());
    EXPECT_TRUE(store.open(key).record.has_value());
    EXPECT_EQ(names_in(folder_).size(), 2u);
  }
}

TEST_F(ReviewStoreTest, ANewerFileIsLeftAloneAndNotOverwritten) {
  const ReviewStore store(folder_);
  const std::string key = review_key(sha_of("x"), sha_of("y"));
  fs::create_directories(folder_);
  // It has no inputs and no regions, so only the version can mark it as newer and keep it from
  // being set aside as broken.
  const std::string newer = R"({"format":"ornivo-review","version":2,"whatever":[]})";
  write_text(store.path_of(key), newer);
  const OpenedReview opened = store.open(key);
  EXPECT_FALSE(opened.record.has_value());
  EXPECT_FALSE(opened.saved);
  EXPECT_EQ(opened.notice, "复核记录来自较新版本的 Ornivo，无法读取；本次复核不会保存");
  // save must look at the file on disk itself: a caller that ignores the saved flag still cannot
  // replace a newer review.
  const auto saved = store.save(key, review_of("x", "y"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "复核记录来自较新版本的 Ornivo，无法读取");
  // Exactly one name: the newer file was not moved aside, and the refused save left no temporary
  // file behind.
  EXPECT_EQ(names_in(folder_), std::vector{key + ".json"});
  EXPECT_EQ(read_text(store.path_of(key)), newer);
}

}  // namespace
}  // namespace ornivo::review
