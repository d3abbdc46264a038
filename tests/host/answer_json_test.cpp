/*
 * Checks the texts that carry answers back to a caller: byte arrays, command error records and
 * plain JSON strings. Where the exact form matters, the text is compared literally; elsewhere it
 * is parsed again and compared by value, so the escaping may vary. The last test sends the same
 * broken strings through three writers and the repair function, so that they can't drift apart.
 */
#include "host/answer_json.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/bridge_body.hpp"
#include "text/utf8.hpp"

namespace ornivo::host {
namespace {

TEST(WriteByteArray, IsCompactDecimalWithoutSpaces) {
  EXPECT_EQ(write_byte_array({}), "[]");
  const std::vector<std::uint8_t> one{7};
  EXPECT_EQ(write_byte_array(one), "[7]");
  const std::vector<std::uint8_t> some{0, 9, 10, 99, 100, 255};
  EXPECT_EQ(write_byte_array(some), "[0,9,10,99,100,255]");
}

// 3 × 256 = 768 elements; the falling order and the repeats would expose a writer that sorts or
// drops values.
TEST(WriteByteArray, EveryValueReadsBackInOrder) {
  std::vector<std::uint8_t> bytes;
  for (int round = 0; round < 3; ++round) {
    for (int v = 255; v >= 0; --v) bytes.push_back(static_cast<std::uint8_t>(v));
  }
  const std::string text = write_byte_array(bytes);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text).get<std::vector<std::uint8_t>>(), bytes);
}

TEST(CommandErrorRecord, HasExactlyTheMessageMember) {
  for (std::string_view text : {align::kTooFewKeypoints, align::kUndecodableImage,
                                std::string_view("OpenCV(4.6.0) \"quoted\"\\ and\nnew line")}) {
    const std::string json = command_error_record(align::CommandError{std::string(text)});
    const auto record = nlohmann::json::parse(json);
    ASSERT_TRUE(record.is_object()) << json;
    EXPECT_EQ(record.size(), 1u);
    EXPECT_EQ(record.at("message").get<std::string>(), text);
  }
  EXPECT_EQ(command_error_record({"特征点不足"}), R"({"message":"特征点不足"})");
}

TEST(JsonString, IsOnePlainStringLiteral) {
  const std::string text = "invalid args `baseImgBytes` for command `align_images`: \"x\"\t";
  const auto value = nlohmann::json::parse(json_string(text));
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.get<std::string>(), text);
}

// Every writer of answer texts repairs broken UTF-8 by the one rule of
// text::to_valid_utf8: a truncated sequence is one replacement character.
TEST(AnswerTexts, RepairBrokenUtf8ByTheOneRule) {
  const std::string fffd = "\xEF\xBF\xBD";
  // E5 8C lacks its third byte, so both bytes share one replacement. ED A0 80 is an encoded
  // surrogate: A0 can't follow ED, so each byte gets its own. The split literal keeps \xFF from
  // swallowing the b as a hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"cut \xE5\x8C", "cut " + fffd},
      {"\xE5\x8Cx", fffd + "x"},
      {"a\xFF"
       "b\x80",
       "a" + fffd + "b" + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"特征点不足", "特征点不足"},
  };
  for (const auto& [broken, repaired] : cases) {
    EXPECT_EQ(text::to_valid_utf8(broken), repaired);
    EXPECT_EQ(nlohmann::json::parse(json_string(broken)).get<std::string>(), repaired);
    EXPECT_EQ(nlohmann::json::parse(shell::json_string_literal(broken)).get<std::string>(),
              repaired);
    EXPECT_EQ(nlohmann::json::parse(command_error_record({broken})).at("message"), repaired);
  }
}

}  // namespace
}  // namespace ornivo::host
