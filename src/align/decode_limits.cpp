#include "align/decode_limits.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace ornivo::align {
namespace {

// Measured peak of one alignment per pixel of one input (grey and colour copies,
// the detector's scale space, descriptors, the warped image and its PNG).
constexpr std::uint64_t kBytesPerInputPixel = 106;
constexpr std::uint64_t kOpenCvPixelCeiling = std::uint64_t{1} << 30;

std::mutex scratch_mutex;
std::filesystem::path scratch_dir;  // empty until prepare_decoding made it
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

std::uint64_t control_group_limit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::uint64_t limit = 0;
  if (in >> limit) return limit;  // "max" reads as no number
  return 0;
}

void clear_scratch_locked() {
  if (scratch_dir.empty()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

void make_scratch_dir() {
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

std::uint64_t decode_pixel_budget(std::uint64_t memory_bytes) {
  const std::uint64_t budget = memory_bytes / 2 / (2 * kBytesPerInputPixel);
  return std::clamp<std::uint64_t>(budget, 1, kOpenCvPixelCeiling);
}

void prepare_decoding(char** argv) {
  const std::string limit_name(kPixelLimitVariable);
  if (std::getenv(limit_name.c_str()) == nullptr) {
    const std::uint64_t memory = usable_memory_bytes();
    if (memory > 0) {
      ::setenv(limit_name.c_str(), std::to_string(decode_pixel_budget(memory)).c_str(), 1);
      ::execv("/proc/self/exe", argv);
      // Could not start over: OpenCV keeps its own ceiling.
    }
  }
  make_scratch_dir();
}

bool is_over_pixel_budget(const cv::Exception& error) {
  return error.func == "validateInputImageSize" &&
         error.err.find("CV_IO_MAX_IMAGE") != std::string::npos;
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

}  // namespace ornivo::align
