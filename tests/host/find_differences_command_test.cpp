/*
 * Checks find_differences at two levels: decode_difference_args, which turns JSON text into
 * images, a placement and settings or an error text, and run_find_differences, which takes a whole
 * call and settles it. The decoder answers for missing keys and wrong types, while values out of
 * range pass through it and are refused later with an error record. Arguments that cannot be
 * decoded are settled with a plain JSON string instead. The command cases draw their own pages, so
 * the exact answer is known beforehand.
 */
#include "host/find_differences_command.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "align/find_differences.hpp"
#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/difference_args_decoder.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

// Opens the object with both images and closes it after rest, which is raw JSON text and so must
// be empty or begin with a comma.
std::string images_then(std::string_view rest) {
  return std::string(R"({"baseImgBytes":[1,2],"compareImgBytes":[3])") + std::string(rest) + "}";
}

TEST(DecodeDifferenceArgs, ReadsEveryMember) {
  std::string payload =
      images_then(R"(,"x":-3.5,"y":12,"scale":150,"tolerance":40,"groupDistance":9,"opacity":50)");
  const auto args = decode_difference_args(payload);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->images.base, (align::EncodedImage{1, 2}));
  EXPECT_EQ(args->images.compare, (align::EncodedImage{3}));
  EXPECT_DOUBLE_EQ(args->placement.x, -3.5);
  EXPECT_DOUBLE_EQ(args->placement.y, 12);
  // The payload gives the scale in percent, so 150 becomes a factor of 1.5. It also carries
  // opacity, which shows that an extra key does not make the decoding fail.
  EXPECT_DOUBLE_EQ(args->placement.scale, 1.5);
  EXPECT_EQ(args->settings.tolerance, 40);
  EXPECT_EQ(args->settings.group_distance, 9);
}

TEST(DecodeDifferenceArgs, GroupDistanceIsOptionalAndNumbersMayComeFirst) {
  std::string payload =
      R"({"tolerance":0,"scale":100,"y":0,"x":0,"baseImgBytes":[],"compareImgBytes":[]})";
  const auto args = decode_difference_args(payload);
  ASSERT_TRUE(args) << args.error();
  // The expected value comes from a default-constructed DifferenceSettings, so a changed default
  // needs no edit here.
  EXPECT_EQ(args->settings.group_distance, align::DifferenceSettings{}.group_distance);
  EXPECT_EQ(args->settings.tolerance, 0);
}

TEST(DecodeDifferenceArgs, OutOfRangeValuesAreLeftForTheEngine) {
  std::string payload =
      images_then(R"(,"x":0,"y":0,"scale":-100,"tolerance":99999999999,"groupDistance":-5)");
  const auto args = decode_difference_args(payload);
  ASSERT_TRUE(args) << args.error();
  EXPECT_LT(args->placement.scale, 0);
  // 99999999999 does not fit in 32 bits. It must not wrap round into the accepted range on its way
  // into the settings, or the engine would have nothing to refuse; which large value it becomes is
  // left open.
  EXPECT_GT(args->settings.tolerance, align::kMaxTolerance);
  EXPECT_LT(args->settings.group_distance, 0);
}

// One key is named even when several are wrong: the first payload lacks baseImgBytes and also x,
// y, scale and tolerance, yet the error speaks of baseImgBytes. Whole-number settings refuse 3e1
// as well as 32.5, so the way a number is written counts, not just its value. Text after the
// closing brace makes the whole payload invalid, and that is reported under baseImgBytes.
TEST(DecodeDifferenceArgs, FailureNamesTheCommandAndTheFirstBadKey) {
  const std::string prefix = "invalid args `";
  const std::string command = "` for command `find_differences`: ";
  const std::string numbers = R"(,"x":0,"y":0,"scale":100,"tolerance":32)";
  struct Case {
    std::string payload;
    std::string expected;  // the start of the text
  };
  const std::vector<Case> cases = {
      {R"({"compareImgBytes":[]})",
       prefix + "baseImgBytes" + command +
           "command find_differences missing required key baseImgBytes"},
      {R"({"baseImgBytes":[300],"compareImgBytes":[]})",
       prefix + "baseImgBytes" + command + "element 0 is not an integer from 0 to 255: 300"},
      {images_then(R"(,"y":0,"scale":100,"tolerance":32)"),
       prefix + "x" + command + "command find_differences missing required key x"},
      {images_then(R"(,"x":"1","y":0,"scale":100,"tolerance":32)"),
       prefix + "x" + command + "expected a number, found a string"},
      {images_then(R"(,"x":0,"y":null,"scale":100,"tolerance":32)"),
       prefix + "y" + command + "expected a number, found null"},
      {images_then(R"(,"x":0,"y":0,"tolerance":32)"),
       prefix + "scale" + command + "command find_differences missing required key scale"},
      {images_then(R"(,"x":0,"y":0,"scale":[100],"tolerance":32)"),
       prefix + "scale" + command + "expected a number, found an array"},
      {images_then(R"(,"x":0,"y":0,"scale":100)"),
       prefix + "tolerance" + command + "command find_differences missing required key tolerance"},
      {images_then(R"(,"x":0,"y":0,"scale":100,"tolerance":32.5)"),
       prefix + "tolerance" + command + "expected a whole number"},
      {images_then(R"(,"x":0,"y":0,"scale":100,"tolerance":3e1)"),
       prefix + "tolerance" + command + "expected a whole number"},
      {images_then(numbers + R"(,"groupDistance":true)"),
       prefix + "groupDistance" + command + "expected a number, found a boolean"},
      {images_then(numbers + R"(,"groupDistance":1.5)"),
       prefix + "groupDistance" + command + "expected a whole number"},
      {images_then(numbers) + " x",
       prefix + "baseImgBytes" + command + "the arguments are not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string payload = c.payload;
    const auto args = decode_difference_args(payload);
    ASSERT_FALSE(args);
    // Comparing the start alone lets the decoder add detail after the fixed part.
    EXPECT_TRUE(args.error().starts_with(c.expected)) << args.error();
  }
}

TEST(DecodeDifferenceArgs, AlignImagesStillNamesItself) {
  // The shared reader names the command it is reading for, on every thread.
  std::string bad_difference = R"({"compareImgBytes":[]})";
  // This failure comes first on the same thread, so a command name left over from it would show up
  // in the align_images error below.
  ASSERT_FALSE(decode_difference_args(bad_difference));
  std::string bad_align = R"({"compareImgBytes":[]})";
  const auto align_args = decode_align_args(bad_align);
  ASSERT_FALSE(align_args);
  EXPECT_TRUE(
      align_args.error().starts_with("invalid args `baseImgBytes` for command `align_images`"))
      << align_args.error();
}

void run(shell::Call call) {
  run_find_differences(call);
}

// numbers is spliced in after the second image as raw JSON, so it must begin with a comma.
std::string payload_for(const std::vector<std::uint8_t>& base,
                        const std::vector<std::uint8_t>& compare, std::string_view numbers) {
  return R"({"baseImgBytes":)" + write_byte_array(base) + R"(,"compareImgBytes":)" +
         write_byte_array(compare) + std::string(numbers) + "}";
}

TEST(FindDifferencesCommand, AnswersEachOutcomeInItsShape) {
  cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
  cv::putText(page, "proof", {40, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 2);
  cv::Mat changed = page.clone();
  // Both corners belong to the filled rectangle, so it covers x 200 to 260 and y 180 to 220: 61 by
  // 41, or 2501 pixels. It lies clear of the drawn word, so all of them turn from white to black,
  // which gives the numbers in the "found" answer.
  cv::rectangle(changed, {200, 180}, {260, 220}, cv::Scalar::all(0), cv::FILLED);
  const auto base = testing::encode(page);
  const auto compare = testing::encode(changed);
  const std::string numbers = R"(,"x":0,"y":0,"scale":100,"tolerance":32)";
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
    std::string answer;
  };
  // The three range cases decode without error and are refused afterwards, so their answers are
  // error records. Each departs from the accepted numbers in one place: tolerance 256, scale 0 or
  // groupDistance 1000.
  const std::vector<Case> cases = {
      {"found", payload_for(base, compare, numbers), true,
       R"({"changedPixels":2501,"regions":[{"height":41,"pixels":2501,"width":61,"x":200,"y":180}]})"},
      {"identical", payload_for(base, base, numbers), true, R"({"changedPixels":0,"regions":[]})"},
      {"undecodable", payload_for({1, 2, 3}, base, numbers), false,
       command_error_record({std::string(align::kUndecodableImage)})},
      {"tolerance", payload_for(base, base, R"(,"x":0,"y":0,"scale":100,"tolerance":256)"), false,
       command_error_record({std::string(align::kToleranceOutOfRange)})},
      {"scale", payload_for(base, base, R"(,"x":0,"y":0,"scale":0,"tolerance":32)"), false,
       command_error_record({std::string(align::kScaleOutOfRange)})},
      {"grouping", payload_for(base, base, numbers + R"(,"groupDistance":1000)"), false,
       command_error_record({std::string(align::kGroupDistanceOutOfRange)})},
      {"not json", "{", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecorder recorder;
    run(recorder.make_call("find_differences", c.payload));
    const auto answers = recorder.settlements();
    // A call must be settled exactly once, on failure as on success. The assertion also guards the
    // reads of answers[0] below.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    // An empty expected answer marks the case whose wording is not pinned down, only its JSON
    // type.
    if (!c.answer.empty()) {
      EXPECT_EQ(answers[0].json, c.answer);
    } else {
      // A payload that is not the arguments is the bridge's plain string.
      ASSERT_TRUE(nlohmann::json::parse(answers[0].json).is_string()) << answers[0].json;
    }
  }
}

}  // namespace
}  // namespace ornivo::host
