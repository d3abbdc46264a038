/*
 * Checks what open_review tells the page about a pair that find_differences has just searched. A
 * test first calls find(), since the pairKey in that answer is what open_review looks up; the
 * reply then gives the reviewKey under which a review is saved and found again. Saved reviews live
 * as files in the fixture's data folder, which lets a test plant a damaged file directly.
 */
#include "host/commands/open_review.hpp"

#include <fstream>

#include "host/commands/review_pair.hpp"
#include "host/commands/save_review.hpp"
#include "review/content_hash.hpp"

namespace ornivo::host {
namespace {

using nlohmann::json;

class OpenReview : public ReviewPair {
 protected:
  // Opens a review that is expected to succeed and returns the parsed answer. Tests of refusals
  // use call directly, because a refusal here counts as a failure.
  json open(const std::string& pair_key) {
    const auto opened = call(commands::open_review, json{{"pairKey", pair_key}}.dump());
    EXPECT_TRUE(opened.ok) << opened.json;
    return json::parse(opened.json);
  }
};

TEST_F(OpenReview, NamesTheReviewByTheInputsContent) {
  const json found = find();
  const json opened = open(found["pairKey"]);
  // The hash is taken over the encoded PNG bytes, not the decoded pixels, so the same picture
  // encoded differently would count as another input.
  EXPECT_EQ(opened["base"],
            (json{{"sha256", review::sha256_hex(base_)}, {"width", 400}, {"height", 300}}));
  EXPECT_EQ(opened["compare"]["sha256"], review::sha256_hex(compare_));
  EXPECT_EQ(opened["reviewKey"],
            review::review_key(review::sha256_hex(base_), review::sha256_hex(compare_)));
  // Nothing is saved in the fresh data folder, so the review is null, while the notice key is
  // absent altogether.
  EXPECT_TRUE(opened["review"].is_null());
  EXPECT_FALSE(opened.contains("notice"));
}

TEST_F(OpenReview, ASavedReviewComesBackForTheSamePair) {
  json found = find();
  const json opened = open(found["pairKey"]);
  json review = page_review(found, opened, "checked");
  // The line break in the comment is there on purpose: it must come back as a single space, as the
  // last expectation checks.
  review["regions"][0]["comment"] = "看过\n了";
  // The review travels as a string of JSON inside the JSON payload, hence the inner dump().
  const auto saved =
      call(commands::save_review,
           json{{"reviewKey", opened["reviewKey"]}, {"review", review.dump()}}.dump());
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");

  // Searched again from scratch, the same inputs find the same review.
  call(commands::forget_differences, "{}");
  found = find();
  const json again = open(found["pairKey"]);
  ASSERT_TRUE(again["review"].is_object()) << again;
  // page_review sets no format, version or savedAt, so these three show what the host adds to the
  // page's record.
  EXPECT_EQ(again["review"]["format"], "ornivo-review");
  EXPECT_EQ(again["review"]["version"], 1);
  EXPECT_TRUE(again["review"]["savedAt"].is_string());
  EXPECT_EQ(again["review"]["regions"].size(), found["regions"].size());
  EXPECT_EQ(again["review"]["regions"][0]["state"], "checked");
  EXPECT_EQ(again["review"]["regions"][0]["comment"], "看过 了");
}

TEST_F(OpenReview, TellsOfAFileItCouldNotTake) {
  const json found = find();
  const json first = open(found["pairKey"]);
  const auto folder = data_home_ / "ornivo" / "reviews";
  // No review has been saved in this test, so the folder has to be made before a file can be
  // planted in it.
  std::filesystem::create_directories(folder);
  const auto path = folder / (first["reviewKey"].get<std::string>() + ".json");
  const struct {
    std::string content;
    std::string notice_start;
  } cases[] = {
      {"{ not json", "复核记录已损坏，已另存为 " + path.filename().string() + ".broken-"},
      {R"({"format":"ornivo-review","version":3})",
       "复核记录来自较新版本的 Ornivo，无法读取；本次复核不会保存"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the content is on file before
    // open reads it.
    std::ofstream(path) << c.content;
    const json opened = open(found["pairKey"]);
    EXPECT_TRUE(opened["review"].is_null());
    ASSERT_TRUE(opened["notice"].is_string()) << opened;
    // Only the start is compared, as the name of the set-aside file goes on after ".broken-".
    EXPECT_TRUE(opened["notice"].get<std::string>().starts_with(c.notice_start))
        << opened["notice"];
  }
}

TEST_F(OpenReview, APairNoLongerHeldIsStale) {
  const json found = find();
  call(commands::forget_differences, "{}");
  // A key that was valid until the pair was forgotten and one that never existed must get the same
  // answer.
  for (const std::string& key : {found["pairKey"].get<std::string>(), std::string("nothing")}) {
    const auto opened = call(commands::open_review, json{{"pairKey", key}}.dump());
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.json, command_error_record({std::string(kStalePairText)}));
  }
}

}  // namespace
}  // namespace ornivo::host
