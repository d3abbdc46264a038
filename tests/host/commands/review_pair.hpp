/*
 * Sets up a base and a compare image that each have one black square the other lacks, and encodes
 * both to PNG. A test calls find() to have the pair searched and held, opens the review with the
 * pairKey from that answer, and hands both answers to page_review to get a record it can save. The
 * data folder is reached through XDG_DATA_HOME, which is set before the first command runs and
 * removed at the end.
 */
#pragma once
// What the review commands' tests share: a drawn pair searched by
// find_differences (so that the host holds it), a data folder of the test's
// own, and one call of a command as the dispatcher runs it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/forget_differences.hpp"
#include "host/difference_pair_cache.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {

// Inline because it is defined in a header: several test sources may include it without clashing
// when linked.
inline testing::Settlement call(const CommandEntry& command, std::string_view payload) {
  testing::CallRecorder recorder;
  shell::Call lent = recorder.make_call(std::string(command.name), payload);
  command.run(lent);
  const auto answers = recorder.settlements();
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? testing::Settlement{} : answers[0];
}

class ReviewPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders. A later process can get the same id again, so leftovers are removed before use.
    data_home_ = std::filesystem::temp_directory_path() /
                 ("ornivo-review-commands-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_home_);
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    call(commands::forget_differences, "{}");
    base_image_ = cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(255));
    cv::putText(base_image_, "proof", {40, 100}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(0),
                2);
    // The clone has to come before the squares are drawn and has to be a deep copy. Plain
    // assignment of a cv::Mat shares the pixels, so both squares would appear in both images and
    // no difference would remain.
    compare_image_ = base_image_.clone();
    cv::rectangle(compare_image_, {200, 180}, {260, 220}, cv::Scalar::all(0), cv::FILLED);
    cv::rectangle(base_image_, {60, 200}, {90, 230}, cv::Scalar::all(0), cv::FILLED);
    base_ = testing::encode(base_image_);
    compare_ = testing::encode(compare_image_);
  }
  // Drops the held pair as well as the folder, so the next test can neither find this pair by its
  // key nor read its saved reviews.
  void TearDown() override {
    call(commands::forget_differences, "{}");
    std::filesystem::remove_all(data_home_);
    ::unsetenv("XDG_DATA_HOME");
  }

  // Searches the pair at its home position; the answer as JSON.
  nlohmann::json find() {
    const auto found =
        call(commands::find_differences, R"({"baseImgBytes":)" + write_byte_array(base_) +
                                             R"(,"compareImgBytes":)" + write_byte_array(compare_) +
                                             R"(,"x":0,"y":0,"scale":100,"tolerance":10})");
    EXPECT_TRUE(found.ok) << found.json;
    return nlohmann::json::parse(found.json);
  }

  // The page's record of the search `found`, every region in `state`.
  static nlohmann::json page_review(const nlohmann::json& found, const nlohmann::json& opened,
                                    const std::string& state = "open") {
    // nlohmann turns a braced list of name and value pairs into an object; the empty lists are
    // spelled json::array() because empty braces would not give an array. The 400 × 300 sizes, the
    // tolerance of 10 and the placement repeat what SetUp and find() use, so a change there has to
    // be made here too.
    nlohmann::json review = {{"base",
                              {{"name", "a.png"},
                               {"width", 400},
                               {"height", 300},
                               {"sha256", opened["base"]["sha256"]}}},
                             {"compare",
                              {{"name", "b.png"},
                               {"width", 400},
                               {"height", 300},
                               {"sha256", opened["compare"]["sha256"]}}},
                             {"settings",
                              {{"tolerance", 10},
                               {"ignore", nlohmann::json::array()},
                               {"placement", {{"x", 0}, {"y", 0}, {"scale", 100}}},
                               {"aligned", false}}},
                             {"regions", nlohmann::json::array()}};
    // Copies each region, so adding the state and comment leaves the caller's search answer as it
    // was.
    for (nlohmann::json region : found["regions"]) {
      region["state"] = state;
      region["comment"] = "";
      review["regions"].push_back(region);
    }
    return review;
  }

  // Set anew by SetUp for every test; base_ and compare_ are the encoded forms of the two images
  // and are what the commands and the hashes work on.
  std::filesystem::path data_home_;
  cv::Mat base_image_;
  cv::Mat compare_image_;
  std::vector<std::uint8_t> base_;
  std::vector<std::uint8_t> compare_;
};

}  // namespace ornivo::host
