#include "host/commands/cancel_alignment.hpp"

#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "align/align_images.hpp"
#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/command_registry.hpp"
#include "support/synthetic_images.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

// The pool's one worker is busy (with an alignment, say): the cancel is
// answered where it was looked up, and the run it names, arriving after it
// (the page's large call is split up on its way), stops before it decodes
// anything and answers the engine's own text.
TEST(CancelAlignmentCommand, IsAnsweredAtOnceAndStopsTheRunOfItsId) {
  asio::thread_pool pool(1);
  std::latch release(1);
  asio::post(pool, [&] { release.wait(); });
  const Dispatcher dispatcher(pool);

  CallRecorder cancels;
  EXPECT_TRUE(dispatcher.dispatch(cancels.make_call("cancel_alignment", R"({"runId":"r-7"})")));
  const auto answered = cancels.settlements();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_TRUE(answered[0].ok);
  EXPECT_EQ(answered[0].json, "null");

  const auto png = ornivo::testing::encode(ornivo::testing::draw_document_page({320, 400}));
  const std::string images = R"({"baseImgBytes":)" + write_byte_array(png) +
                             R"(,"compareImgBytes":)" + write_byte_array(png);
  CallRecorder runs;
  EXPECT_TRUE(dispatcher.dispatch(runs.make_call("align_images", images + R"(,"runId":"r-7"})")));
  EXPECT_TRUE(dispatcher.dispatch(runs.make_call("align_images", images + R"(,"runId":"r-8"})")));
  release.count_down();
  pool.join();
  const auto answers = runs.settlements();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"message":"已取消对齐"})");
  // Another run goes on to the engine's very answer.
  const align::AlignResult engine = align::align_images(png, png);
  ASSERT_TRUE(engine.has_value());
  EXPECT_TRUE(answers[1].ok);
  EXPECT_TRUE(answers[1].as_bytes);
  EXPECT_EQ(answers[1].json, shell::byte_array_json(*engine));
}

}  // namespace
}  // namespace ornivo::host
