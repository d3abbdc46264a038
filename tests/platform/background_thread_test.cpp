/*
 * Checks that lower_this_thread_priority raises the nice value of the calling thread to at least
 * 10 and leaves its policy and the test's own thread unchanged. The call is made on a short-lived
 * thread, whose readings come back in a Seen.
 */
#include "platform/background_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Seen {
  int policy_before = -1;
  int policy_after = -1;
  int nice_after = 0;
};

Seen lower_on_a_thread() {
  Seen seen;
  std::thread([&] {
    // Linux keeps these settings per thread, so the readings need the kernel's thread id.
    const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
    seen.policy_before = ::sched_getscheduler(thread);
    ornivo::platform::lower_this_thread_priority();
    seen.policy_after = ::sched_getscheduler(thread);
    seen.nice_after = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  }).join();
  return seen;
}

TEST(BackgroundThread, LowersTheCallingThreadAlone) {
  const int own_policy = ::sched_getscheduler(0);
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  const Seen seen = lower_on_a_thread();
  EXPECT_EQ(seen.policy_before, own_policy);
  // A nice value, not the idle class (see background_thread.cpp).
  EXPECT_EQ(seen.policy_after, own_policy);
  EXPECT_GE(seen.nice_after, 10);
  // The test's own thread keeps its priority.
  EXPECT_EQ(::sched_getscheduler(0), own_policy);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own_nice);
}

}  // namespace
