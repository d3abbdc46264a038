#include "platform/background_thread.hpp"

#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ornivo::platform {

void lower_this_thread_priority() {
#ifdef __linux__
  // Linux schedules each thread on its own: calls given a thread id change this thread alone.
  const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
  // Idle class first: the thread then gets the processor only when the window's threads do not want
  // it, where a nice value still takes a tenth of a busy core from them. The helper processes the
  // thread starts inherit it.
  const sched_param none{};
  if (::sched_setscheduler(thread, SCHED_IDLE, &none) == 0) return;
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno == 0 && now < 10) ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 10);
#endif
}

}  // namespace ornivo::platform
