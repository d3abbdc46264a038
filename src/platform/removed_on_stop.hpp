#pragma once
// Files and folders that go with the process when it is asked to stop
// (SIGTERM, SIGINT, SIGHUP left at their defaults), so that a stopped run
// leaves nothing half-made behind.

#include <string>

namespace ornivo::platform {

// Installs the handlers; called before any other thread starts. Signals that
// someone chose to ignore or handle stay theirs.
void remove_on_stop_signals();

// Holds a path for the handler while it lives. A folder is emptied (one level)
// and removed; a file is unlinked. Paths longer than the handler can hold, or
// more than a few at once, are not held.
class RemovedOnStop {
 public:
  enum class Kind { kFile, kFolder };
  RemovedOnStop(const std::string& path, Kind kind);
  ~RemovedOnStop();
  RemovedOnStop(const RemovedOnStop&) = delete;
  RemovedOnStop& operator=(const RemovedOnStop&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace ornivo::platform
