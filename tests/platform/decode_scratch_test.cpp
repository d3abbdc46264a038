// The decoders' scratch files never outlive a call, and their folder goes with
// the process.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "platform/decode_scratch.hpp"
#include "support/declared_size.hpp"

namespace ornivo::platform {
namespace {

// The test runs with a budget of its own in the environment (see the test list),
// so it does not depend on the memory of the machine that runs it.
void expect_budget_in_environment() {
  const char* limit = std::getenv(std::string(align::kPixelLimitVariable).c_str());
  ASSERT_NE(limit, nullptr) << "run through ctest, which sets the pixel budget";
  ASSERT_LT(std::stoull(limit), 30000ull * 30000);
}

TEST(DecodeScratch, NoDecoderFileOutlivesACall) {
  expect_budget_in_environment();
  make_decode_scratch();
  const char* scratch = std::getenv(std::string(kTempPathVariable).c_str());
  ASSERT_NE(scratch, nullptr);
  ASSERT_TRUE(std::filesystem::is_directory(scratch));

  // The radiance decoder reads from a scratch file and leaves it when it fails.
  const auto hdr = testing::hdr_declaring(30000, 30000);
  for (int call = 0; call < 2; ++call) {
    const align::AlignResult result = align::align_images(hdr, hdr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, align::kImageTooLarge);
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "call " << call;
  }
  remove_decoding_scratch();
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

// The body of a child process: makes the folder as a program does, then is
// asked to stop.
[[noreturn]] void make_scratch_then_raise(int signal_number) {
  make_decode_scratch();
  const char* scratch = std::getenv(std::string(kTempPathVariable).c_str());
  if (scratch == nullptr || !std::filesystem::is_directory(scratch)) std::_Exit(3);
  ::raise(signal_number);
  std::_Exit(4);
}

// A window closed by a logout or a tool stopped with Ctrl+C leaves no folder.
TEST(DecodeScratch, GoesWithAProcessAskedToStop) {
  expect_budget_in_environment();
  std::string temp = (std::filesystem::temp_directory_path() / "ornivo-stop-XXXXXX").string();
  ASSERT_NE(::mkdtemp(temp.data()), nullptr);
  const char* old_temp = std::getenv("TMPDIR");
  const std::string kept_temp = old_temp ? old_temp : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(make_scratch_then_raise(signal_number), ::testing::KilledBySignal(signal_number),
                "")
        << "signal " << signal_number;
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "signal " << signal_number;
  }
  if (old_temp) {
    ::setenv("TMPDIR", kept_temp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::filesystem::remove_all(temp);
}

}  // namespace
}  // namespace ornivo::platform
