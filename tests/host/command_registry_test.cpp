#include "host/command_registry.hpp"

#include <array>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include "host/answer_json.hpp"
#include "host/call_recorder.hpp"
#include "host/command_runner.hpp"
#include "host/commands/align_images.hpp"
#include "host/commands/cancel_alignment.hpp"
#include "host/commands/cancel_document_comparison.hpp"
#include "host/commands/close_document.hpp"
#include "host/commands/compare_documents.hpp"
#include "host/commands/document_comparison_progress.hpp"
#include "host/commands/export_report.hpp"
#include "host/commands/find_differences.hpp"
#include "host/commands/forget_differences.hpp"
#include "host/commands/open_document.hpp"
#include "host/commands/open_review.hpp"
#include "host/commands/refine_differences.hpp"
#include "host/commands/render_page.hpp"
#include "host/commands/save_review.hpp"

namespace ornivo::host {
namespace {

using ornivo::testing::CallRecorder;

TEST(CommandRegistry, HoldsTheCommandsInOrder) {
  const auto registry = command_registry();
  const CommandEntry* expected[] = {&commands::align_images,
                                    &commands::find_differences,
                                    &commands::refine_differences,
                                    &commands::forget_differences,
                                    &commands::cancel_alignment,
                                    &commands::open_document,
                                    &commands::render_page,
                                    &commands::close_document,
                                    &commands::compare_documents,
                                    &commands::document_comparison_progress,
                                    &commands::cancel_document_comparison,
                                    &commands::open_review,
                                    &commands::save_review,
                                    &commands::export_report};
  // An assert rather than an expect: the loop below indexes expected by the registry's size, so a
  // longer registry would read past its end.
  ASSERT_EQ(registry.size(), std::size(expected));
  for (std::size_t i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(registry[i].name, expected[i]->name);
    EXPECT_EQ(registry[i].run, expected[i]->run);
  }
  // The loop compares the registry with the command constants, so a name changed in a constant
  // would still pass there. The literals pin the spelling itself.
  EXPECT_EQ(registry[0].name, "align_images");
  EXPECT_EQ(registry[1].name, "find_differences");
  EXPECT_EQ(registry[2].name, "refine_differences");
  EXPECT_EQ(registry[3].name, "forget_differences");
  EXPECT_EQ(registry[4].name, "cancel_alignment");
  EXPECT_EQ(registry[5].name, "open_document");
  EXPECT_EQ(registry[6].name, "render_page");
  EXPECT_EQ(registry[7].name, "close_document");
  EXPECT_EQ(registry[8].name, "compare_documents");
  EXPECT_EQ(registry[9].name, "document_comparison_progress");
  EXPECT_EQ(registry[10].name, "cancel_document_comparison");
  EXPECT_EQ(registry[11].name, "open_review");
  EXPECT_EQ(registry[12].name, "save_review");
  EXPECT_EQ(registry[13].name, "export_report");
  // Only the cancels and the progress run on the window's thread: they must
  // not queue behind the runs they stop or tell of.
  for (const CommandEntry& entry : registry) {
    EXPECT_EQ(entry.at_once, entry.name == "cancel_alignment" ||
                                 entry.name == "cancel_document_comparison" ||
                                 entry.name == "document_comparison_progress")
        << entry.name;
  }
}

// Counts the runs of a stand-in command, so no alignment is needed to see
// whether a task started.
std::atomic<int> g_runs{0};
// Answers as well as counts, so a test can tell a command that ran from a call the dispatcher
// refused.
void count_run(shell::Call& call) {
  ++g_runs;
  call.responder.resolve("true");
}
constexpr std::array<CommandEntry, 1> kCounting{{{"align_images", &count_run}}};

class DispatchName : public ::testing::TestWithParam<std::string> {};

// Each near miss differs from the registered name by case, an extra or lost character, or a
// separator. A lookup that trimmed, folded case or matched a prefix would start count_run and fail
// here.
TEST_P(DispatchName, OnlyTheExactNameStartsATask) {
  g_runs = 0;
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool, kCounting);
  CallRecorder recorder;
  // A false return says that no task was started, yet the page is still owed an answer, which the
  // dispatcher gives itself.
  EXPECT_FALSE(dispatcher.dispatch(recorder.make_call(GetParam(), "{}")));
  // Rejected where it was looked up, before any task could run.
  const auto answers = recorder.settlements();
  // The answers were copied before this join and are counted again after it, so a task that
  // started late would show up as a run or as a second answer.
  pool.join();
  EXPECT_EQ(g_runs, 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  // The name is echoed through json_string, so the newline and NUL cases must come back escaped.
  EXPECT_EQ(answers[0].json, json_string("Command " + GetParam() + " not found"));
  EXPECT_EQ(recorder.settlements().size(), 1u);
}

// The last value needs its explicit length: 12 letters and a NUL make 13 characters, whereas a
// plain literal would stop at the NUL and become the exact name.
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
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", "{}")));
  // The join makes the count and the answer final; before it the task may still be queued.
  pool.join();
  EXPECT_EQ(g_runs, 1);
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
}

// The window's thread gets control back before the command has run.
std::latch* g_release = nullptr;
// Atomic because the pool's worker sets it while the test's thread reads it.
std::atomic<bool> g_ran{false};
void blocking_run(shell::Call& call) {
  g_release->wait();
  g_ran = true;
  call.responder.resolve("1");
}
constexpr std::array<CommandEntry, 1> kBlocking{{{"align_images", &blocking_run}}};

// The latch stays closed until the checks on the pending call are done, so they cannot race with a
// fast worker. A dispatcher that ran the command inline would hang here instead of returning.
TEST(Dispatcher, ReturnsBeforeTheTaskFinishes) {
  // Declared before the pool, so it is destroyed after it and outlives a worker still waiting on
  // it.
  std::latch release(1);
  g_release = &release;
  g_ran = false;
  asio::thread_pool pool(1);
  const Dispatcher dispatcher(pool, kBlocking);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", "{}")));
  EXPECT_FALSE(g_ran);
  EXPECT_TRUE(recorder.settlements().empty());  // the page's call is still pending
  // Must come before the join, which otherwise waits for a worker that nothing releases.
  release.count_down();
  pool.join();
  EXPECT_TRUE(g_ran);
  EXPECT_EQ(recorder.settlements().size(), 1u);
}

TEST(Dispatcher, RealRegistryAnswersEveryCallOnce) {
  asio::thread_pool pool(2);
  const Dispatcher dispatcher(pool);
  CallRecorder recorder;
  // All three dispatches return true because the return value reflects the name alone; bad
  // arguments are found later, inside the command.
  EXPECT_TRUE(dispatcher.dispatch(
      recorder.make_call("align_images", R"({"baseImgBytes":[],"compareImgBytes":[]})")));
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", R"({"compareImgBytes":[]})")));
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", "not json")));
  pool.join();
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 3u);
  // Two workers may settle the calls in either order, so the loop checks only what holds for all
  // three and not which answer belongs to which call.
  for (const auto& answer : answers) EXPECT_FALSE(answer.ok) << answer.json;
}

// Whatever escapes a command is answered with its own text, and the worker
// lives on. The stand-ins have the registry's one shape: they get the call lent
// and may take its payload away first, as the real commands do before the
// engine runs.
void throw_at_once(shell::Call&) {
  throw std::runtime_error("boom");
}
// The answer must not depend on the payload, which is gone by the time the exception leaves. The
// responder stays in the call, so an answer can still be sent.
void throw_after_taking_the_payload(shell::Call& call) {
  std::string payload;
  payload.swap(call.payload);
  throw std::length_error("payload of " + std::to_string(payload.size()) + " bytes too long");
}
// An int has no what(), so the answer has to be a fixed text. The swap with a temporary frees the
// payload's buffer before the throw.
void throw_no_exception_type(shell::Call& call) {
  std::string().swap(call.payload);
  throw 7;
}

// The expected answer is the JSON text as the page gets it, quotes included. The payload sent is
// {"a":1}, 7 characters, which is where "7 bytes" comes from.
struct ThrowingCase {
  const char* name;
  CommandRun run;
  std::string answer;
};

class ThrowingCommand : public ::testing::TestWithParam<ThrowingCase> {};

TEST_P(ThrowingCommand, IsAnsweredOnceWithWhatEscaped) {
  const std::array<CommandEntry, 1> registry{{{"align_images", GetParam().run}}};
  asio::thread_pool pool(1);
  const Dispatcher dispatcher(pool, registry);
  CallRecorder recorder;
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", "{\"a\":1}")));
  // The second call goes to the same single worker, so it is answered only if that worker outlived
  // the first throw.
  EXPECT_TRUE(dispatcher.dispatch(recorder.make_call("align_images", "{\"a\":1}")));
  pool.join();
  const auto answers = recorder.settlements();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, GetParam().answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThrowingCommand,
                         ::testing::Values(ThrowingCase{"AtOnce", &throw_at_once, "\"boom\""},
                                           ThrowingCase{"AfterTakingThePayload",
                                                        &throw_after_taking_the_payload,
                                                        "\"payload of 7 bytes too long\""},
                                           ThrowingCase{"NotAnException", &throw_no_exception_type,
                                                        "\"the command failed unexpectedly\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real command, run through the dispatcher, has the registry's shape.
static_assert(std::is_same_v<decltype(&run_command<commands::AlignImages>), CommandRun>);

}  // namespace
}  // namespace ornivo::host
