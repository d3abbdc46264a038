#include "host/commands/find_differences.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "align/find_differences.hpp"
#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

// Lends the call to the command as the dispatcher does.
void run(shell::Call call) {
  commands::find_differences.run(call);
}

std::string payload_for(const std::vector<std::uint8_t>& base,
                        const std::vector<std::uint8_t>& compare, std::string_view numbers) {
  return R"({"baseImgBytes":)" + write_byte_array(base) + R"(,"compareImgBytes":)" +
         write_byte_array(compare) + std::string(numbers) + "}";
}

TEST(FindDifferencesCommand, AnswersEachOutcomeInItsShape) {
  cv::Mat page(300, 400, CV_8UC3, cv::Scalar::all(255));
  cv::putText(page, "proof", {40, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0), 2);
  cv::Mat changed = page.clone();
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
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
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
