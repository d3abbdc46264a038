#include "platform/machine_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

namespace ornivo::platform {
namespace {

// The control group's memory limit (cgroup v2), 0 for none ("max") or none
// readable. Read with plain calls: this also runs while libraries load.
std::uint64_t control_group_limit() {
  const int fd = ::open("/sys/fs/cgroup/memory.max", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  std::uint64_t limit = 0;
  if (got <= 0 || std::from_chars(text, text + got, limit).ec != std::errc()) return 0;
  return limit;
}

}  // namespace

std::uint64_t usable_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  std::uint64_t memory = pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) *
                                                          static_cast<std::uint64_t>(page_size)
                                                    : 0;
  const std::uint64_t limit = control_group_limit();
  if (limit > 0 && (memory == 0 || limit < memory)) memory = limit;
  return memory;
}

// The kernel's MemAvailable where there is one, else the free pages.
std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  return std::nullopt;
}

}  // namespace ornivo::platform
