/*
 * Feeds the find_differences command pages drawn in memory and checks the settlement it records. A
 * test draws a base, encodes it to PNG bytes, splices these with the number settings into a JSON
 * payload through payload_for, and passes the call that a CallRecorder makes to run. Answers with
 * regions, and refusals by the engine, are mostly compared as exact text, so key order and
 * spelling count as much as values. The calls share the host's held pair, so the resolution test
 * depends on the order of its cases.
 */
#include "host/commands/find_differences.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "align/find_differences.hpp"
#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/difference_pair_cache.hpp"
#include "support/png_writer.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

// Lends the call to the command as the dispatcher does.
void run(shell::Call call) {
  commands::find_differences.run(call);
}

// Builds the payload by joining text, so `numbers` must start with a comma and hold complete
// members; it lands between the second image array and the closing brace. This lets a test send
// values that a typed builder would not, such as an ignore width of 99999999999.
std::string payload_for(const std::vector<std::uint8_t>& base,
                        const std::vector<std::uint8_t>& compare, std::string_view numbers) {
  return R"({"baseImgBytes":)" + write_byte_array(base) + R"(,"compareImgBytes":)" +
         write_byte_array(compare) + std::string(numbers) + "}";
}

// Runs one table of payloads through the command and checks both the ok flag and the text of the
// answer. The expected strings are built by hand with their keys in alphabetical order, since the
// comparison is on text and not on parsed JSON.
TEST(FindDifferencesCommand, AnswersEachOutcomeInItsShape) {
  cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
  cv::putText(page, "proof", {40, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 2);
  cv::Mat changed = page.clone();
  // With cv::FILLED both corners belong to the rectangle, so it is 260 - 200 + 1 = 61 wide and 220
  // - 180 + 1 = 41 high, which makes the 2501 pixels expected below.
  cv::rectangle(changed, {200, 180}, {260, 220}, cv::Scalar::all(0), cv::FILLED);
  const auto base = testing::encode(page);
  const auto compare = testing::encode(changed);
  const std::string numbers = R"(,"x":0,"y":0,"scale":100,"tolerance":32)";
  // The key depends on both images and their order: the removed case, which swaps them, computes
  // its own key with pair_key(compare, base).
  const std::string found_key = pair_key(base, compare);
  const std::string same_key = pair_key(base, base);
  // The square is ink only the compare image has: added; taken away, removed.
  const std::string square =
      R"("regions":[{"height":41,"kind":"%s","pixels":2501,"width":61,"x":200,"y":180}]})";
  // Fills in the expected answer for one region. The %s is a plain marker that replace overwrites,
  // two characters long, and not a printf format; `square` already ends with the brace that closes
  // the whole object.
  const auto found = [&](const char* kind, const char* counts, const std::string& key) {
    std::string regions = square;
    regions.replace(regions.find("%s"), 2, kind);
    return R"({"changedPixels":2501,"counts":)" + std::string(counts) + R"(,"pairKey":")" + key +
           "\"," + regions;
  };
  // Comparing an image with itself still succeeds: the counts are zero, the region list is empty
  // and the pair key is present.
  const std::string none = R"({"changedPixels":0,"counts":{"added":0,"changed":0,"removed":0},)"
                           R"("pairKey":")" +
                           same_key + R"(","regions":[]})";
  // Wraps an engine text in the record that the command answers with, so a refusal is checked for
  // its shape as well as its words.
  const auto engine = [](std::string_view text) {
    return command_error_record({std::string(text)});
  };
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
    std::string answer;
  };
  // The ignore rectangle spans x 190 to 280 and y 170 to 230, which encloses the square at 200 to
  // 260 and 180 to 220, so even changedPixels falls to 0. The refused cases change one input at a
  // time from a payload that would succeed, so the expected text can come from that input alone.
  const std::vector<Case> cases = {
      {"found", payload_for(base, compare, numbers), true,
       found("added", R"({"added":1,"changed":0,"removed":0})", found_key)},
      {"removed", payload_for(compare, base, numbers), true,
       found("removed", R"({"added":0,"changed":0,"removed":1})", pair_key(compare, base))},
      {"identical", payload_for(base, base, numbers), true, none},
      {"ignored",
       payload_for(base, compare,
                   numbers + R"(,"ignore":[{"x":190,"y":170,)"
                             R"("width":90,"height":60}])"),
       true,
       R"({"changedPixels":0,"counts":{"added":0,"changed":0,"removed":0},"pairKey":")" +
           found_key + R"(","regions":[]})"},
      {"undecodable", payload_for({1, 2, 3}, base, numbers), false,
       engine(align::kUndecodableImage)},
      {"tolerance", payload_for(base, base, R"(,"x":0,"y":0,"scale":100,"tolerance":256)"), false,
       engine(align::kToleranceOutOfRange)},
      {"scale", payload_for(base, base, R"(,"x":0,"y":0,"scale":0,"tolerance":32)"), false,
       engine(align::kScaleOutOfRange)},
      {"grouping", payload_for(base, base, numbers + R"(,"groupDistance":1000)"), false,
       engine(align::kGroupDistanceOutOfRange)},
      {"not json", "{", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecorder recorder;
    run(recorder.make_call("find_differences", c.payload));
    const auto answers = recorder.settlements();
    // Exactly one settlement is required, and the assertion stops the test before answers[0] could
    // read an empty vector.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    // An empty expected answer means that the wording is left open; then just the JSON type of the
    // answer is checked.
    if (!c.answer.empty()) {
      EXPECT_EQ(answers[0].json, c.answer);
    } else {
      // A payload that is not the arguments is the bridge's plain string.
      ASSERT_TRUE(nlohmann::json::parse(answers[0].json).is_string()) << answers[0].json;
    }
  }
}

// Rectangles the page should never send are answered with the engine's
// texts, on a 400 × 300 base.
TEST(FindDifferencesCommand, RefusesIgnoreRectanglesOutsideTheImage) {
  const cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
  const auto base = testing::encode(page);
  // Ends right after the ignore key, so each case's `rects` text completes the member.
  const std::string numbers = R"(,"x":0,"y":0,"scale":100,"tolerance":32,"ignore":)";
  std::string many = "[";
  // The <= makes the list one longer than kMaxIgnoreRects, the shortest list that is refused for
  // its length. The rectangles themselves lie inside the page, so the count is the sole reason.
  for (std::size_t i = 0; i <= align::kMaxIgnoreRects; ++i) {
    many += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1})";
  }
  many += "]";
  // The edges are tested one pixel over: 350 + 51 = 401 on a width of 400, and a height of 301 on
  // 300. The width 99999999999 does not fit a 32-bit int, yet must get the same range text and not
  // wrap round to a small value or fail as an unreadable argument.
  const struct {
    const char* name;
    std::string rects;
    std::string_view text;
  } cases[] = {
      {"past the right edge", R"([{"x":350,"y":0,"width":51,"height":10}])",
       align::kIgnoreOutOfRange},
      {"past the bottom", R"([{"x":0,"y":0,"width":10,"height":301}])", align::kIgnoreOutOfRange},
      {"left of the image", R"([{"x":-1,"y":0,"width":10,"height":10}])", align::kIgnoreOutOfRange},
      {"no width", R"([{"x":0,"y":0,"width":0,"height":10}])", align::kIgnoreOutOfRange},
      {"negative height", R"([{"x":20,"y":20,"width":10,"height":-5}])", align::kIgnoreOutOfRange},
      {"far outside an int", R"([{"x":0,"y":0,"width":99999999999,"height":1}])",
       align::kIgnoreOutOfRange},
      {"one too many", many, align::kTooManyIgnoreRects},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecorder recorder;
    run(recorder.make_call("find_differences", payload_for(base, base, numbers + c.rects)));
    const auto answers = recorder.settlements();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, command_error_record({std::string(c.text)}));
  }
  // The whole image may be left out.
  CallRecorder recorder;
  // A rectangle may end exactly on the image edge: 0 + 400 = 400 and 0 + 300 = 300 are accepted,
  // the counterpart of the 401 and 301 above.
  run(recorder.make_call(
      "find_differences",
      payload_for(base, base, numbers + R"([{"x":0,"y":0,"width":400,"height":300}])")));
  ASSERT_EQ(recorder.settlements().size(), 1u);
  EXPECT_TRUE(recorder.settlements()[0].ok) << recorder.settlements()[0].json;
}

// The resolution the page read from the base's own file stands for the one
// its PNG states, and is part of what the held pair is: a 2 × 1 mark is half
// a 6-point full stop and more at 150 dpi (1 pixel), less at 300 (4 pixels).
TEST(FindDifferencesCommand, SearchesAtTheGivenResolution) {
  const cv::Mat page(40, 60, CV_8UC3, cv::Scalar::all(255));
  cv::Mat marked = page.clone();
  // Two black pixels side by side at x 30 and y 20. That is at least the 1 pixel needed at 150 dpi
  // and below the 4 needed at 300, so the resolution alone decides whether a region is reported.
  marked(cv::Rect(30, 20, 2, 1)).setTo(cv::Scalar::all(0));
  const auto plain = testing::encode(page);
  const auto compare = testing::encode(marked);
  // The same page stating 5906 pixels a metre (150 dpi) after its IHDR.
  auto stating_150 = plain;
  // The pHYs data is two big-endian 32-bit densities and a unit byte: 0x1712 = 5906 across and
  // down, and 1 for the metre. 5906 × 0.0254 is about 150.01 dpi.
  std::vector<std::uint8_t> phys = {0, 0, 0x17, 0x12, 0, 0, 0x17, 0x12, 1};
  std::vector<std::uint8_t> chunk;
  testing::append_chunk(chunk, "pHYs", phys);
  // Offset 33 is just past the 8-byte PNG signature and the 25 bytes of IHDR: 4 of length, 4 of
  // type, 13 of data and 4 of CRC. PNG wants pHYs before the image data, so it cannot simply be
  // appended at the end.
  stating_150.insert(stating_150.begin() + 33, chunk.begin(), chunk.end());
  const std::string numbers = R"(,"x":0,"y":0,"scale":100,"tolerance":10)";
  const std::string mark =
      R"("regions":[{"height":1,"kind":"added","pixels":2,"width":2,"x":30,"y":20}])";
  // In order: each search replaces the pair held by the one before.
  const struct {
    const char* name;
    // A reference to `plain` or `stating_150`, which both outlive the table.
    const std::vector<std::uint8_t>& base;
    std::string dpi;
    bool found;
  } cases[] = {
      {"no resolution stated or given", plain, "", false},
      {"150 given", plain, R"(,"dpi":150)", true},
      {"the same images, 300 given", plain, R"(,"dpi":300)", false},
      {"150 given again", plain, R"(,"dpi":150)", true},
      {"150 stated", stating_150, "", true},
      {"150 stated, 300 given", stating_150, R"(,"dpi":300)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecorder recorder;
    run(recorder.make_call("find_differences", payload_for(c.base, compare, numbers + c.dpi)));
    const auto answers = recorder.settlements();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].ok) << answers[0].json;
    const auto answer = nlohmann::json::parse(answers[0].json);
    // Going from 150 to 300 and back with the same image bytes would give a wrong count here if
    // the held pair were reused without regard to the resolution.
    EXPECT_EQ(answer["regions"].size(), c.found ? 1u : 0u) << answers[0].json;
    if (c.found) {
      EXPECT_NE(answers[0].json.find(mark), std::string::npos) << answers[0].json;
    }
  }
  // Kept as text because they are spliced into the JSON as written. 9.99 and 10001 lie below and
  // above the accepted 150 and 300; zero and a negative number must get the same range text.
  for (const char* dpi : {"9.99", "10001", "0", "-150"}) {
    SCOPED_TRACE(dpi);
    CallRecorder recorder;
    run(recorder.make_call("find_differences",
                           payload_for(plain, compare, numbers + R"(,"dpi":)" + dpi)));
    const auto answers = recorder.settlements();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, command_error_record({std::string(align::kDpiOutOfRange)}));
  }
}

}  // namespace
}  // namespace ornivo::host
