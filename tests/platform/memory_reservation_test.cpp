// Reservations are seen by other runs, and a run that dies gives its back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/machine_memory.hpp"
#include "platform/memory_reservation.hpp"

namespace ornivo::platform {
namespace {

using std::chrono::milliseconds;

// The ledger is shared by every run of this user: a window or a benchmark
// running beside the tests would hold reservations these cases do not expect.
// The tests keep theirs in a runtime folder of their own.
class PrivateLedger : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/ornivo-ledger-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};
[[maybe_unused]] const auto* const private_ledger =
    ::testing::AddGlobalTestEnvironment(new PrivateLedger);

// A child that reserves `bytes`, says so through a pipe and then holds the
// reservation until it is killed or told to go.
struct HoldingChild {
  pid_t pid = -1;
  int told = -1;

  explicit HoldingChild(std::uint64_t bytes) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      const auto held = reserve_memory(bytes, milliseconds(0));
      const char answer = held ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char wait;
      (void)!::read(go[0], &wait, 1);
      ::_exit(0);  // the reservation is left in the ledger: a dead run's line
    }
    ::close(ready[1]);
    ::close(go[0]);
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') pid = -1;
    ::close(ready[0]);
    told = go[1];
  }

  void end(int signal) {
    if (signal == 0) {
      ::close(told);
    } else {
      ::kill(pid, signal);
      ::close(told);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(MemoryReservation, OtherRunsCountWhatIsReservedUntilTheyEnd) {
  const std::optional<std::uint64_t> available = available_memory_bytes();
  if (!available) GTEST_SKIP() << "the memory available now cannot be read here";
  const std::uint64_t most = *available / 10 * 6;

  for (const int ending : {0, SIGKILL}) {
    HoldingChild child(most);
    ASSERT_GT(child.pid, 0) << "the child could not reserve " << most << " bytes";
    // Free memory alone would grant it; the child's reservation does not.
    EXPECT_FALSE(reserve_memory(most, milliseconds(0)).has_value());
    child.end(ending);
    // Its line outlives it (it never struck it); a dead run's line does not count.
    EXPECT_TRUE(reserve_memory(most, milliseconds(20000)).has_value())
        << (ending ? "killed" : "ended");
  }
}

TEST(MemoryReservation, AWaitingRunStartsOnceTheRunAheadLetsGo) {
  const std::optional<std::uint64_t> available = available_memory_bytes();
  if (!available) GTEST_SKIP() << "the memory available now cannot be read here";
  const std::uint64_t most = *available / 10 * 6;
  std::optional<MemoryReservation> ahead = reserve_memory(most, milliseconds(0));
  ASSERT_TRUE(ahead.has_value());
  EXPECT_FALSE(reserve_memory(most, milliseconds(0)).has_value()) << "within one process too";

  const pid_t child = ::fork();
  if (child == 0) {
    // Waits for the parent's reservation, which ends 300 ms from now.
    ::_exit(reserve_memory(most, milliseconds(20000)) ? 0 : 1);
  }
  ::usleep(300 * 1000);
  ahead.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // And a reservation that could never fit is refused at once.
  EXPECT_FALSE(reserve_memory(*available * 4, milliseconds(60000)).has_value());
}

TEST(MemoryReservation, AStopEndsTheWaitWithNothing) {
  const std::optional<std::uint64_t> available = available_memory_bytes();
  if (!available) GTEST_SKIP() << "the memory available now cannot be read here";
  const std::uint64_t most = *available / 10 * 6;
  std::optional<MemoryReservation> ahead = reserve_memory(most, milliseconds(0));
  ASSERT_TRUE(ahead.has_value());
  std::stop_source source;
  std::optional<MemoryReservation> waited;
  // Would wait the whole ten minutes for `ahead`.
  std::thread waiting(
      [&] { waited = reserve_memory(most, kReservationPatience, source.get_token()); });
  source.request_stop();
  waiting.join();
  EXPECT_FALSE(waited.has_value());
  ahead.reset();
}

}  // namespace
}  // namespace ornivo::platform
