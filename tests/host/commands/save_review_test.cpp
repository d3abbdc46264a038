/*
 * Calls save_review with six payloads it must refuse and then with one good record, checking the
 * answer text and whether a review file appears on disk. The good record is built from the answers
 * of a find and an open_review, and each bad payload departs from it in one respect. The refusals
 * run first, so the file check between the two halves shows that none of them wrote anything.
 */
#include "host/commands/save_review.hpp"

#include "host/commands/open_review.hpp"
#include "host/commands/review_pair.hpp"

namespace ornivo::host {
namespace {

using nlohmann::json;

using SaveReview = ReviewPair;

TEST_F(SaveReview, RefusesWhatAReaderWouldRefuse) {
  const json found = find();
  const json opened =
      json::parse(call(commands::open_review, json{{"pairKey", found["pairKey"]}}.dump()).json);
  const json good = page_review(found, opened);
  const std::string key = opened["reviewKey"];
  // Edits a fresh copy of the good record, so one case's damage cannot reach the next, and returns
  // it as text because the command receives the review as a JSON string inside its JSON arguments.
  const auto with = [&](auto edit) {
    json review = good;
    edit(review);
    return review.dump();
  };
  const struct {
    const char* what;
    json payload;
    std::string answer;
  } cases[] = {
      {"a short key",
       {{"reviewKey", "abc"}, {"review", good.dump()}},
       json_string("invalid args `reviewKey` for command `save_review`: expected 64 lower-case hex "
                   "digits")},
      {"a key with a path in it",
       {{"reviewKey", "../" + key.substr(3)}, {"review", good.dump()}},
       json_string("invalid args `reviewKey` for command `save_review`: expected 64 lower-case hex "
                   "digits")},
      {"no review",
       {{"reviewKey", key}},
       json_string("invalid args `review` for command `save_review`: command save_review missing "
                   "required key review")},
      {"review not JSON",
       {{"reviewKey", key}, {"review", "{"}},
       command_error_record({"复核记录无效"})},
      {"an unknown state",
       {{"reviewKey", key}, {"review", with([](json& r) { r["regions"][0]["state"] = "ok"; })}},
       command_error_record({"复核记录无效"})},
      {"no settings",
       {{"reviewKey", key}, {"review", with([](json& r) { r.erase("settings"); })}},
       command_error_record({"复核记录无效"})},
  };
  for (const auto& c : cases) {
    const auto saved = call(commands::save_review, c.payload.dump());
    EXPECT_FALSE(saved.ok) << c.what;
    EXPECT_EQ(saved.json, c.answer) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(data_home_ / "ornivo" / "reviews" / (key + ".json")));
  const auto saved =
      call(commands::save_review, json{{"reviewKey", key}, {"review", good.dump()}}.dump());
  EXPECT_TRUE(saved.ok) << saved.json;
  EXPECT_TRUE(std::filesystem::exists(data_home_ / "ornivo" / "reviews" / (key + ".json")));
}

}  // namespace
}  // namespace ornivo::host
