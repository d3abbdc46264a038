#include "platform/background_thread.hpp"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ornivo::platform {

void lower_this_thread_priority() {
#ifdef __linux__
  // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets this thread's alone.
  // Not the idle class: a thread in it that holds a lock the window waits for (the allocator's,
  // the host's) gets no processor while anything else runs, and the window stalls for seconds
  // behind it; the comparison itself stops while the machine is busy with other work.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && now < 10) ::setpriority(PRIO_PROCESS, thread, 10);
#endif
}

}  // namespace ornivo::platform
