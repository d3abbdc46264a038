/*
 * Deletes registered files and folders when SIGTERM, SIGINT or SIGHUP ends the process. A
 * RemovedOnStop object claims a slot in a static table for its lifetime, and the handler set up by
 * remove_on_stop_signals walks that table, then raises the signal again with its default action.
 * The slot's atomic state guards the rest: path and kind are written in state 1 and read by the
 * handler in state 2.
 */
#include "platform/removed_on_stop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace ornivo::platform {
namespace {

// Fixed slots a signal handler can read without allocating or locking.
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 held
  RemovedOnStop::Kind kind = RemovedOnStop::Kind::kFile;
  char path[4096] = {};
};
constexpr int kSlots = 8;
Slot slots[kSlots];

// Empties a folder of the files a decoder left there, with system calls only
// (opendir allocates).
void empty_folder(const char* path) {
  // With O_NOFOLLOW a symbolic link at this path fails to open, so its target is not emptied.
  const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        unsigned long long inode;
        long long offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      const char* name = buffer + at + offsetof(Entry, name);
      // Flag 0 removes no subfolders; if one is left, the later rmdir fails and the folder stays.
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        ::unlinkat(folder, name, 0);
      }
      at += entry->length;
    }
  }
  ::close(folder);
}

extern "C" void remove_held_and_stop(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    if (slot.kind == RemovedOnStop::Kind::kFolder) {
      empty_folder(slot.path);
      ::rmdir(slot.path);
    } else {
      ::unlink(slot.path);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void remove_on_stop_signals() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal already ignored, as under nohup, or handled elsewhere keeps its setting.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction ours {};
    ours.sa_handler = remove_held_and_stop;
    ::sigemptyset(&ours.sa_mask);
    ::sigaction(signal_number, &ours, nullptr);
  }
}

RemovedOnStop::RemovedOnStop(const std::string& path, Kind kind) {
  if (path.size() >= sizeof Slot::path) return;
  for (int i = 0; i < kSlots; ++i) {
    int free = 0;
    // A failed exchange overwrites `free`, so it is reset to 0 for each slot. With all 8 taken,
    // the path goes unregistered.
    if (!slots[i].state.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
    slots[i].kind = kind;
    path.copy(slots[i].path, path.size());
    slots[i].path[path.size()] = '\0';
    slots[i].state.store(2, std::memory_order_release);
    slot_ = i;
    return;
  }
}

// Frees the slot but deletes nothing.
RemovedOnStop::~RemovedOnStop() {
  if (slot_ >= 0) slots[slot_].state.store(0, std::memory_order_release);
}

}  // namespace ornivo::platform
