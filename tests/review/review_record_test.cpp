/*
 * Checks how a review is read from JSON and written back, and how the digests that identify it are
 * formed. full_review builds one valid document, and the tests change it a little at a time, so a
 * refusal can be put down to that one change. read_review is told where the text comes from,
 * because a stored file must carry members that the page's form lacks. Its failures are of two
 * kinds, broken and newer, and the tests keep them apart. tidy_comment and the hash functions are
 * checked on their own with known results.
 */
#include "review/review_record.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "review/content_hash.hpp"

namespace ornivo::review {
namespace {

using nlohmann::json;

// Parentheses matter here: with braces the string would be the two characters "@a" and not 64
// times "a". Lower-case hex digits are needed too, as an upper-case digest is refused.
const std::string kBaseSha(64, 'a');
const std::string kCompareSha(64, 'b');

// A stored review with every member the format has.
json full_review() {
  // Optional members appear both present and absent: the base and the first region have a page,
  // the compare side and the second region have none. In these initializer lists, pairs that begin
  // with a string become an object, so the extra braces round the "ignore" rectangle are what make
  // it a list of one.
  return {
      {"format", "ornivo-review"},
      {"version", 1},
      {"savedAt", "2026-12-17T23:00:00Z"},
      {"base",
       {{"name", "a.pdf"},
        {"width", 2480},
        {"height", 3508},
        {"sha256", kBaseSha},
        {"page", 2},
        {"pages", 10}}},
      {"compare", {{"name", "b.png"}, {"width", 2480}, {"height", 3508}, {"sha256", kCompareSha}}},
      {"settings",
       {{"tolerance", 12},
        {"groupDistance", 30},
        {"ignore", {{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
        {"placement", {{"x", 1.5}, {"y", -2}, {"scale", 99.5}}},
        {"aligned", true}}},
      {"regions",
       {{{"x", 10},
         {"y", 20},
         {"width", 30},
         {"height", 12},
         {"pixels", 140},
         {"kind", "removed"},
         {"state", "checked"},
         {"comment", "对的"},
         {"page", 2}},
        {{"x", 50},
         {"y", 60},
         {"width", 5},
         {"height", 6},
         {"pixels", 9},
         {"kind", "changed"},
         {"state", "fix"},
         {"comment", ""}}}},
  };
}

TEST(ReviewRecord, WritesWhatItReads) {
  const auto record = read_review(full_review().dump(), ReviewSource::kStored);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->base.page, 2);
  EXPECT_EQ(record->base.pages, 10);
  EXPECT_FALSE(record->compare.page.has_value());
  EXPECT_EQ(record->settings.group_distance, 30);
  EXPECT_TRUE(record->settings.aligned);
  // The file holds the scale in percent, while placement() gives a factor: 99.5 becomes 0.995.
  EXPECT_DOUBLE_EQ(record->settings.placement().scale, 0.995);
  ASSERT_EQ(record->regions.size(), 2u);
  EXPECT_EQ(record->regions[0].state, ReviewState::kChecked);
  EXPECT_EQ(record->regions[0].comment, "对的");
  EXPECT_EQ(record->regions[1].region.kind, align::DifferenceKind::kChanged);
  EXPECT_EQ(record->regions[1].state, ReviewState::kFix);
  EXPECT_FALSE(record->regions[1].page.has_value());
  // Written again, it is the same document, member for member.
  EXPECT_EQ(json::parse(write_review(*record)), full_review());
}

TEST(ReviewRecord, TheFormFromThePageLacksWhatTheHostSets) {
  json page = full_review();
  page.erase("format");
  page.erase("version");
  page.erase("savedAt");
  EXPECT_TRUE(read_review(page.dump(), ReviewSource::kFromPage).has_value());
  // The same text is good from the page and broken as a stored file, so the source passed in
  // decides which members are required.
  EXPECT_EQ(read_review(page.dump(), ReviewSource::kStored).error(), ReadFailure::kBroken);
}

TEST(ReviewRecord, ANewerVersionIsRefusedWhateverItHolds) {
  // The first document has nothing but a format and a version, so the version must be judged
  // before the missing members are noticed; otherwise it would be reported as broken. The second
  // is complete apart from its version and must be refused all the same.
  for (const json& newer : {json{{"format", "ornivo-review"}, {"version", 2}}, [] {
                              json review = full_review();
                              review["version"] = 7;
                              return review;
                            }()}) {
    const auto read = read_review(newer.dump(), ReviewSource::kStored);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), ReadFailure::kNewer) << newer;
  }
}

TEST(ReviewRecord, MalformedFilesAreBroken) {
  // Applies one edit to a fresh valid document, so no case can fail because of an earlier one.
  const auto changed = [](auto edit) {
    json review = full_review();
    edit(review);
    return review.dump();
  };
  // Version 0 is broken, while a whole number above 1 counts as newer. The binary case passes its
  // length, 10, because the text would otherwise end at its first zero byte. 1e300 is valid JSON
  // but fits no integer type, so the range has to be checked before any conversion.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "{\"format\": \"ornivo-review\", "},
      {"not an object", "[1, 2]"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"another format", changed([](json& r) { r["format"] = "other"; })},
      {"no format", changed([](json& r) { r.erase("format"); })},
      {"version as text", changed([](json& r) { r["version"] = "1"; })},
      {"version zero", changed([](json& r) { r["version"] = 0; })},
      {"fractional version", changed([](json& r) { r["version"] = 1.5; })},
      {"no regions", changed([](json& r) { r.erase("regions"); })},
      {"regions not a list", changed([](json& r) { r["regions"] = json::object(); })},
      {"short digest", changed([](json& r) { r["base"]["sha256"] = "abc"; })},
      {"upper-case digest",
       changed([](json& r) { r["compare"]["sha256"] = std::string(64, 'A'); })},
      {"no name", changed([](json& r) { r["base"].erase("name"); })},
      {"zero width", changed([](json& r) { r["base"]["width"] = 0; })},
      {"page zero", changed([](json& r) { r["base"]["page"] = 0; })},
      {"unknown state", changed([](json& r) { r["regions"][0]["state"] = "done"; })},
      {"unknown kind", changed([](json& r) { r["regions"][0]["kind"] = "moved"; })},
      {"no state", changed([](json& r) { r["regions"][0].erase("state"); })},
      {"negative pixels", changed([](json& r) { r["regions"][0]["pixels"] = -1; })},
      {"fractional x", changed([](json& r) { r["regions"][1]["x"] = 1.5; })},
      {"comment a number", changed([](json& r) { r["regions"][0]["comment"] = 5; })},
      {"region not an object", changed([](json& r) { r["regions"][1] = 3; })},
      {"tolerance too high", changed([](json& r) { r["settings"]["tolerance"] = 256; })},
      {"no tolerance", changed([](json& r) { r["settings"].erase("tolerance"); })},
      {"ignore not rectangles",
       changed([](json& r) { r["settings"]["ignore"] = json::array({1}); })},
      {"scale zero", changed([](json& r) { r["settings"]["placement"]["scale"] = 0; })},
      {"aligned as text", changed([](json& r) { r["settings"]["aligned"] = "yes"; })},
      {"huge number", changed([](json& r) { r["regions"][0]["width"] = 1e300; })},
  };
  for (const auto& c : cases) {
    const auto read = read_review(c.text, ReviewSource::kStored);
    // Stops at the first text that is accepted, since error() may only be asked of a result that
    // holds no value.
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), ReadFailure::kBroken) << c.what;
  }
}

TEST(ReviewRecord, CommentsAreOneLineOfAtMost500Characters) {
  // Each line break, carriage return or tab becomes one space and runs are not merged, so "\r\n\t"
  // leaves three.
  EXPECT_EQ(tidy_comment("第一行\n第二行\r\n\t末"), "第一行 第二行   末");
  std::string long_comment;
  for (int i = 0; i < 600; ++i) long_comment += "字";
  const std::string cut = tidy_comment(long_comment);
  // The limit counts characters, not bytes: in UTF-8 this character takes three, so 500 of them
  // are 1500 of the 1800 bytes, and the cut never splits one.
  EXPECT_EQ(cut.size(), 500u * std::string("字").size());
  EXPECT_EQ(cut, long_comment.substr(0, cut.size()));
  // Read from a file, a comment is held to the same rule.
  json review = full_review();
  // An overlong comment is shortened and the review still loads, whereas a comment of the wrong
  // type makes the whole file broken.
  review["regions"][0]["comment"] = long_comment + "\nmore";
  const auto read = read_review(review.dump(), ReviewSource::kStored);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->regions[0].comment, cut);
}

TEST(ContentHash, DigestsAndKeys) {
  // The well-known digests of "" and "abc".
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string key = review_key(kBaseSha, kCompareSha);
  // The key is the digest of 64 + 1 + 64 = 129 characters, base first. Changing the separator or
  // the order would give every pair a new key, and saved reviews would no longer be found.
  const std::string joined = kBaseSha + ":" + kCompareSha;
  EXPECT_EQ(key, sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()),
                                      joined.size())));
  EXPECT_NE(key, review_key(kCompareSha, kBaseSha));
  EXPECT_TRUE(is_sha256_hex(key));
}

}  // namespace
}  // namespace ornivo::review
