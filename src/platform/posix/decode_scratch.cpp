#include "platform/decode_scratch.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace ornivo::platform {
namespace {

std::mutex scratch_mutex;
std::filesystem::path scratch_dir;  // empty until make_decode_scratch made it
int running_decodes = 0;
// The folder's path where a signal handler can read it without allocating.
char scratch_path_for_signals[4096] = {};

// Asked to stop (a logout, kill, Ctrl+C in a terminal): the folder goes with
// the process. It is empty unless a decode is running, so rmdir suffices and
// stays async-signal-safe; then the signal ends the process as it would have.
extern "C" void remove_scratch_and_stop(int signal_number) {
  if (scratch_path_for_signals[0] != '\0') ::rmdir(scratch_path_for_signals);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void remove_scratch_on_stop_signals() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal someone chose to ignore or handle stays theirs.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction ours {};
    ours.sa_handler = remove_scratch_and_stop;
    ::sigemptyset(&ours.sa_mask);
    ::sigaction(signal_number, &ours, nullptr);
  }
}

void clear_scratch_locked() {
  if (scratch_dir.empty()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace

void make_decode_scratch() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "ornivo-decode-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) return;  // OpenCV's default folder then
  std::lock_guard lock(scratch_mutex);
  scratch_dir = pattern;
  ::setenv(std::string(kTempPathVariable).c_str(), pattern.c_str(), 1);
  std::atexit(remove_decoding_scratch);
  if (pattern.size() < sizeof scratch_path_for_signals) {
    pattern.copy(scratch_path_for_signals, pattern.size());
    remove_scratch_on_stop_signals();
  }
}

void remove_decoding_scratch() {
  std::lock_guard lock(scratch_mutex);
  if (scratch_dir.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(scratch_dir, error);
  scratch_dir.clear();
  scratch_path_for_signals[0] = '\0';
}

DecodeScratchScope::DecodeScratchScope() {
  std::lock_guard lock(scratch_mutex);
  ++running_decodes;
}

DecodeScratchScope::~DecodeScratchScope() {
  std::lock_guard lock(scratch_mutex);
  if (--running_decodes == 0) clear_scratch_locked();
}

}  // namespace ornivo::platform
