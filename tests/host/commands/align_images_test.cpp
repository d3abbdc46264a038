/*
 * Runs the align_images command directly on recorded calls, without a dispatcher or pool, and
 * checks the two shapes of failure and the one of success. Arguments that cannot be decoded answer
 * a plain JSON string, an engine failure answers a record with a message, and an aligned image
 * answers bytes. Where it matters, the engine is also called directly and its result is the
 * expected value.
 */
#include "host/commands/align_images.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

// Lends the call to the command as the dispatcher does.
void run(shell::Call call) {
  // The command gets a reference to this function's own copy and runs on the test's thread, so the
  // answer is already recorded when run returns.
  commands::align_images.run(call);
}

// Writes the images as number arrays inside the JSON text, the long form of what byte arguments
// carry beside it.
std::string payload_for(const std::vector<std::uint8_t>& base,
                        const std::vector<std::uint8_t>& compare) {
  return R"({"baseImgBytes":)" + write_byte_array(base) + R"(,"compareImgBytes":)" +
         write_byte_array(compare) + "}";
}

TEST(AlignImagesCommand, UndecodableArgumentsAreAPlainStringAndTheEngineDoesNotRun) {
  CallRecorder recorder;
  // A compare value that the engine would never accept cannot be reached:
  // the base key fails first.
  run(recorder.make_call("align_images", R"({"baseImgBytes":[1.0]})"));
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  const auto value = nlohmann::json::parse(answers[0].json);
  ASSERT_TRUE(value.is_string()) << answers[0].json;
  // Only the start is compared, since what follows the colon is the decoder's own description of
  // the bad value.
  EXPECT_TRUE(value.get<std::string>().starts_with(
      "invalid args `baseImgBytes` for command `align_images`: "));
}

TEST(AlignImagesCommand, MissingKeyTextReachesThePage) {
  CallRecorder recorder;
  run(recorder.make_call("align_images", R"({"compareImgBytes":[]})"));
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json,
            "\"invalid args `baseImgBytes` for command `align_images`: command align_images "
            "missing required key baseImgBytes\"");
}

TEST(AlignImagesCommand, TwoEmptyArraysReachTheEngineAndItsTextIsTheAnswer) {
  const auto engine = align::align_images({}, {});
  ASSERT_FALSE(engine.has_value());

  CallRecorder recorder;
  // The unknown key between the two arrays must not disturb decoding; the call still gets as far
  // as the engine.
  run(recorder.make_call("align_images",
                         R"({"baseImgBytes":[],"extra":"ignored","compareImgBytes":[]})"));
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  const auto record = nlohmann::json::parse(answers[0].json);
  ASSERT_TRUE(record.is_object()) << answers[0].json;
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(record.at("message").get<std::string>(), engine.error().message);
}

TEST(AlignImagesCommand, FeaturelessImagesAnswerTheEngineRecord) {
  // A plain white image decodes well but offers nothing to match, so the failure comes from the
  // engine and not from reading the arguments.
  const cv::Mat blank(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  const auto png = ornivo::testing::encode(blank);
  CallRecorder recorder;
  run(recorder.make_call("align_images", payload_for(png, png)));
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"message":"特征点不足"})");
}

TEST(AlignImagesCommand, AlignedImageIsAnsweredAsThePngBytes) {
  const cv::Size size(360, 280);
  const cv::Mat page = ornivo::testing::draw_document_page(size, 3);
  // The last row 0 0 1 makes this affine: a slight scale, a slight turn and a shift. Applied to
  // (100, 100) it gives x = 97 + 4 + 9 = 110 and y = -3 + 98 + 6 = 101.
  const cv::Mat shift = (cv::Mat_<double>(3, 3) << 0.97, 0.04, 9, -0.03, 0.98, 6, 0, 0, 1);
  const cv::Mat scan = ornivo::testing::warp_onto_white(page, shift, size);
  const auto base = ornivo::testing::encode(page);
  const auto compare = ornivo::testing::encode(scan, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 92});

  const auto engine = align::align_images(base, compare);
  ASSERT_TRUE(engine.has_value()) << engine.error().message;

  CallRecorder recorder;
  // The second call's offsets are the positions of the opening brackets in its text: the first "["
  // follows 16 characters, and the second stands at 37. Editing a key or adding a space there
  // means counting them again.
  run(recorder.make_call("align_images", payload_for(base, compare)));
  // The same images carried as bytes beside the text, as the page sends them.
  run(recorder.make_call("align_images", R"({"baseImgBytes":[],"compareImgBytes":[]})",
                         {{16, base}, {37, compare}}));
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].json, answers[0].json);
  ASSERT_TRUE(answers[0].ok) << answers[0].json.substr(0, 200);
  EXPECT_TRUE(answers[0].as_bytes) << "answered as bytes, not as text";
  const std::string& text = answers[0].json;
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos);

  const auto bytes = nlohmann::json::parse(text).get<std::vector<std::uint8_t>>();
  EXPECT_EQ(bytes, *engine);
  const std::vector<std::uint8_t> signature{137, 80, 78, 71, 13, 10, 26, 10};
  // std::equal below reads 8 bytes from the answer, so a shorter one has to stop the test first.
  ASSERT_GE(bytes.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
  EXPECT_TRUE(text.starts_with("[137,80,78,71,13,10,26,10,"));

  const cv::Mat aligned = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  // The aligned image takes the base's size, so the page can lay one over the other.
  EXPECT_EQ(aligned.cols, size.width);
  EXPECT_EQ(aligned.rows, size.height);
  EXPECT_EQ(aligned.channels(), 3);
}

}  // namespace
}  // namespace ornivo::host
