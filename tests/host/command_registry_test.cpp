#include "host/command_registry.hpp"

#include <array>
#include <atomic>
#include <latch>
#include <string>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include "host/call_recorder.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

TEST(CommandRegistry, HoldsExactlyAlignImages) {
  const auto registry = command_registry();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].name, "align_images");
  EXPECT_NE(registry[0].run, nullptr);
}

// Counts the runs of a stand-in command, so no alignment is needed to see
// whether a task started.
std::atomic<int> g_runs{0};
void count_run(shell::Call&& call) {
  ++g_runs;
  call.responder.resolve("true");
}
constexpr std::array<CommandEntry, 1> kCounting{{{"align_images", &count_run}}};

class DispatchName : public ::testing::TestWithParam<std::string> {};

TEST_P(DispatchName, OnlyTheExactNameStartsATask) {
  g_runs = 0;
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool, kCounting);
  CallRecorder recorder;
  shell::Call call = recorder.make_call(GetParam(), "{}");
  EXPECT_FALSE(dispatcher(std::move(call)));
  pool.join();
  EXPECT_EQ(g_runs, 0);
  // The call was left to the shell, which answers it as not found.
  EXPECT_FALSE(call.responder.answered());
  EXPECT_EQ(call.command, GetParam());
  EXPECT_TRUE(recorder.settlements().empty());
}

INSTANTIATE_TEST_SUITE_P(NearMisses, DispatchName,
                         ::testing::Values("Align_images", "ALIGN_IMAGES", "align_images ",
                                           " align_images", "align_images\n", "align_image",
                                           "align-images", "alignImages", "",
                                           std::string("align_images\0", 13)));

TEST(Dispatcher, ExactNameIsHandedToOneTaskAndAnsweredOnce) {
  g_runs = 0;
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool, kCounting);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", "{}")));
  pool.join();
  EXPECT_EQ(g_runs, 1);
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
}

// The window's thread gets control back before the command has run.
std::latch* g_release = nullptr;
std::atomic<bool> g_ran{false};
void blocking_run(shell::Call&& call) {
  g_release->wait();
  g_ran = true;
  call.responder.resolve("1");
}
constexpr std::array<CommandEntry, 1> kBlocking{{{"align_images", &blocking_run}}};

TEST(Dispatcher, ReturnsBeforeTheTaskFinishes) {
  std::latch release(1);
  g_release = &release;
  g_ran = false;
  asio::thread_pool pool(1);
  const Dispatcher dispatcher(pool, kBlocking);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", "{}")));
  EXPECT_FALSE(g_ran);
  EXPECT_TRUE(recorder.settlements().empty());  // the page's call is still pending
  release.count_down();
  pool.join();
  EXPECT_TRUE(g_ran);
  EXPECT_EQ(recorder.settlements().size(), 1u);
}

TEST(Dispatcher, RealRegistryAnswersEveryCallOnce) {
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher(
      recorder.make_call("align_images", R"({"baseImgBytes":[],"compareImgBytes":[]})")));
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", R"({"compareImgBytes":[]})")));
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", "not json")));
  pool.join();
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) EXPECT_FALSE(answer.ok) << answer.json;
}

// A command that throws still answers, and the worker lives on.
void throwing_run(shell::Call&&) {
  throw std::runtime_error("boom");
}
constexpr std::array<CommandEntry, 1> kThrowing{{{"align_images", &throwing_run}}};

TEST(Dispatcher, ACommandThatThrowsIsStillAnsweredOnce) {
  asio::thread_pool pool(1);
  const Dispatcher dispatcher(pool, kThrowing);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", "{}")));
  EXPECT_TRUE(dispatcher(recorder.make_call("align_images", "{}")));
  pool.join();
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"boom\"");
  }
}

}  // namespace
}  // namespace ornivo::host
