/*
 * Checks that refine_differences, given a pair key and settings but no images, answers as
 * find_differences does for the same pair. The fixture draws and encodes the two images; find
 * sends them and leaves the pair held by the host, and refine then works from that held pair by
 * its key. A find must therefore come before a refine that should succeed. The held pair is shared
 * by the whole process, so it is dropped before and after each test.
 */
#include "host/commands/refine_differences.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/command_registry.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/forget_differences.hpp"
#include "host/difference_pair_cache.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;
using ornivo::testing::Settlement;

// One call of a command, run as the dispatcher runs it, and its one answer.
Settlement call(const CommandEntry& command, std::string_view payload) {
  CallRecorder recorder;
  shell::Call lent = recorder.make_call(std::string(command.name), payload);
  command.run(lent);
  const auto answers = recorder.settlements();
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? Settlement{} : answers[0];
}

// A page with a solid square added in one copy and a light grey square in
// the other: at tolerance 32 both are regions, above the grey's contrast
// only the solid one.
class RefineDifferences : public ::testing::Test {
 protected:
  void SetUp() override {
    call(commands::forget_differences, "{}");
    cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
    cv::putText(page, "proof", {40, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 2);
    cv::Mat changed = page.clone();
    cv::rectangle(changed, {200, 180}, {260, 220}, cv::Scalar::all(0), cv::FILLED);
    // Grey 180 on white 255 is a difference of 75: above a tolerance of 32, below one of 120. The
    // solid square differs by 255 and passes both.
    cv::rectangle(changed, {40, 200}, {100, 240}, cv::Scalar::all(180), cv::FILLED);
    base_ = testing::encode(page);
    compare_ = testing::encode(changed);
    key_ = pair_key(base_, compare_);
  }
  void TearDown() override { call(commands::forget_differences, "{}"); }

  // Sends both images in full and returns the raw text, so that answers can be compared as
  // strings. `settings` must start with a comma, as it follows the second array directly.
  std::string find(std::string_view settings) {
    const Settlement found =
        call(commands::find_differences, R"({"baseImgBytes":)" + write_byte_array(base_) +
                                             R"(,"compareImgBytes":)" + write_byte_array(compare_) +
                                             std::string(settings) + "}");
    EXPECT_TRUE(found.ok) << found.json;
    return found.json;
  }
  // An empty `key` stands for key_, the fixture's own pair, so this helper cannot send an empty
  // key.
  Settlement refine(std::string_view settings, std::string_view key = {}) {
    return call(commands::refine_differences, R"({"pairKey":")" +
                                                  std::string(key.empty() ? key_ : key) + "\"" +
                                                  std::string(settings) + "}");
  }

  std::vector<std::uint8_t> base_;
  std::vector<std::uint8_t> compare_;
  // Derived from base_ and compare_ in that order; a test that changes either must compute it
  // again.
  std::string key_;
};

// The home placement, with a leading comma and no closing brace, so that more settings can be
// added behind it.
constexpr std::string_view kPlaced = R"(,"x":0,"y":0,"scale":100)";

TEST_F(RefineDifferences, AnswersAsAFullSearchWithoutTheImages) {
  const struct {
    const char* name;
    std::string settings;
  } cases[] = {
      {"tolerance", std::string(kPlaced) + R"(,"tolerance":32)"},
      {"a higher tolerance", std::string(kPlaced) + R"(,"tolerance":120)"},
      {"grouping", std::string(kPlaced) + R"(,"tolerance":32,"groupDistance":0)"},
      {"ignored", std::string(kPlaced) +
                      R"(,"tolerance":32,"ignore":[{"x":150,"y":150,"width":200,"height":100}])"},
      {"moved", R"(,"x":4,"y":-3,"scale":100,"tolerance":32)"},
      {"scaled", R"(,"x":0,"y":0,"scale":101,"tolerance":32)"},
  };
  // Makes the host hold the pair; without it the first refine would be answered as stale.
  find(std::string(kPlaced) + R"(,"tolerance":32)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refine runs before the find with the same settings. In the other order it could pass on
    // what that find had just prepared, without doing the work itself for the moved and scaled
    // cases.
    const Settlement refined = refine(c.settings);
    ASSERT_TRUE(refined.ok) << refined.json;
    EXPECT_EQ(refined.json, find(c.settings));
  }
}

TEST_F(RefineDifferences, ANewToleranceOrIgnoreRectangleChangesTheAnswer) {
  const auto regions = [](const Settlement& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    return nlohmann::json::parse(answer.json).at("regions").size();
  };
  find(std::string(kPlaced) + R"(,"tolerance":32)");
  // Read as a starting value after the first search, because the counter belongs to the shared
  // held pair; just its growth is checked.
  const std::uint64_t prepared = held_difference_pair().preparations();
  EXPECT_EQ(regions(refine(std::string(kPlaced) + R"(,"tolerance":32)")), 2u);
  EXPECT_EQ(regions(refine(std::string(kPlaced) + R"(,"tolerance":120)")), 1u);
  // The rectangle covers x 30 to 110 and y 190 to 250, which takes in the grey square at 40 to 100
  // and 200 to 240 and leaves the solid one.
  EXPECT_EQ(
      regions(refine(std::string(kPlaced) +
                     R"(,"tolerance":32,"ignore":[{"x":30,"y":190,"width":80,"height":60}])")),
      1u);
  EXPECT_EQ(held_difference_pair().preparations(), prepared)
      << "the same placement is not compared again";
  // Moving by one pixel changes which pixels face each other, so the comparison has to be prepared
  // again, once.
  EXPECT_TRUE(refine(R"(,"x":1,"y":0,"scale":100,"tolerance":32)").ok);
  EXPECT_EQ(held_difference_pair().preparations(), prepared + 1) << "a new placement is";
}

TEST_F(RefineDifferences, APairNoLongerHeldIsStale) {
  const std::string settings = std::string(kPlaced) + R"(,"tolerance":32)";
  const std::string stale = command_error_record({std::string(kStalePairText)});
  find(settings);
  EXPECT_TRUE(refine(settings).ok);
  EXPECT_EQ(refine(settings, std::string(32, '0')).json, stale) << "an unknown key";

  const Settlement forgotten = call(commands::forget_differences, "{}");
  EXPECT_TRUE(forgotten.ok);
  EXPECT_EQ(forgotten.json, "null");
  const Settlement after_forget = refine(settings);
  EXPECT_FALSE(after_forget.ok);
  EXPECT_EQ(after_forget.json, stale);

  // Another pair searched in between takes the place of the first.
  find(settings);
  const std::string first = key_;
  // Swapping the images gives a second pair without drawing anything new, since the key depends on
  // their order. The assertion on the keys guards the test: with equal keys the stale check below
  // would mean nothing.
  std::swap(base_, compare_);
  key_ = pair_key(base_, compare_);
  ASSERT_NE(key_, first);
  find(settings);
  // One pair is held at a time, so the second search makes the first key stale while the second
  // still works.
  EXPECT_EQ(refine(settings, first).json, stale);
  EXPECT_TRUE(refine(settings).ok);
}

TEST_F(RefineDifferences, RefusesBadSettingsWithTheEngineTexts) {
  find(std::string(kPlaced) + R"(,"tolerance":32)");
  // The shift of 1e300 is a valid JSON number far beyond the range of an int, and must be refused
  // by its range, not converted first. The ignore width of 401 is one more than the page's 400, so
  // the size check also works without the images in the payload.
  const struct {
    std::string settings;
    std::string_view text;
  } cases[] = {
      {std::string(kPlaced) + R"(,"tolerance":300)", align::kToleranceOutOfRange},
      {std::string(kPlaced) + R"(,"tolerance":32,"groupDistance":-1)",
       align::kGroupDistanceOutOfRange},
      {R"(,"x":0,"y":0,"scale":-5,"tolerance":32)", align::kScaleOutOfRange},
      {R"(,"x":1e300,"y":0,"scale":100,"tolerance":32)", align::kShiftOutOfRange},
      {std::string(kPlaced) + R"(,"tolerance":32,"ignore":[{"x":0,"y":0,"width":401,"height":1}])",
       align::kIgnoreOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Settlement refused = refine(c.settings);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, command_error_record({std::string(c.text)}));
  }
  // A refusal must not drop the pair, or one bad setting would force the page to send both images
  // again.
  EXPECT_TRUE(refine(std::string(kPlaced) + R"(,"tolerance":32)").ok) << "the pair is still held";
}

// Refines at two placements and several tolerances at once, on a pool as
// the window runs them: each answer is the one the same call gives alone.
TEST_F(RefineDifferences, AnswersAlikeWhenCallsRunAtOnce) {
  std::vector<std::string> payloads;
  std::vector<std::string> alone;
  find(std::string(kPlaced) + R"(,"tolerance":32)");
  // x is tolerance % 3: 10 gives 1, 32 and 200 give 2, and 120 gives 0, so neighbouring calls ask
  // for different placements and cannot share one prepared comparison.
  for (int tolerance : {10, 32, 120, 200}) {
    payloads.push_back(R"({"pairKey":")" + key_ + R"(","x":)" + std::to_string(tolerance % 3) +
                       R"(,"y":0,"scale":100,"tolerance":)" + std::to_string(tolerance) + "}");
    // The expected answers are gathered one call at a time, before the pool exists.
    alone.push_back(call(commands::refine_differences, payloads.back()).json);
  }
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool);
  // Sixteen calls over four payloads run each payload four times. The recorders are created
  // together up front and outlive the pool's work, so they stay in place while calls settle.
  std::vector<CallRecorder> recorders(16);
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    dispatcher.dispatch(
        recorders[i].make_call("refine_differences", payloads[i % payloads.size()]));
  }
  // Waits until the dispatched work is done; the settlements are complete only after this.
  pool.join();
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    const auto answers = recorders[i].settlements();
    ASSERT_EQ(answers.size(), 1u);
    // Uses the same index modulo 4 as the dispatch, so call 5 is compared with the lone answer to
    // payload 1.
    EXPECT_EQ(answers[0].json, alone[i % alone.size()]);
  }
}

}  // namespace
}  // namespace ornivo::host
