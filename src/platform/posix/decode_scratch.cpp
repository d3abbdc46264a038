/*
 * Gives this process's image decoders a private scratch folder and removes it at the end.
 * make_decode_scratch sweeps the leftovers of dead processes, then only picks a name, publishes it
 * in the environment and arranges its removal; the folder itself is made by the first
 * DecodeScratchScope that needs it. The scopes count the running decodes, and the last one to end
 * empties the folder. One mutex guards the name, the made flag, the count and the stop
 * registration.
 */
#include "platform/decode_scratch.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include "platform/removed_on_stop.hpp"

namespace ornivo::platform {
namespace {

// ScratchFolder in helper_process.cpp spells this prefix out itself; change both together, or the
// sweep misses its leftovers.
constexpr std::string_view kPrefix = "ornivo-decode-";

std::mutex scratch_mutex;
std::filesystem::path scratch_dir;  // empty until make_decode_scratch named it
bool scratch_made = false;
int running_decodes = 0;
std::unique_ptr<RemovedOnStop> scratch_on_stop;

void clear_scratch_locked() {
  if (!scratch_made) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

// The folder is kept once made: a name given up could be taken by someone else
// while OpenCV still writes there.
void make_scratch_locked() {
  if (scratch_made || scratch_dir.empty()) return;
  // A folder already there is accepted only if it is a real one (lstat follows no link), owned by
  // this user and closed to others: mode 0755 & 077 leaves 055, so that one is refused.
  if (::mkdir(scratch_dir.c_str(), 0700) != 0) {
    struct stat info {};
    if (errno != EEXIST || ::lstat(scratch_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      return;  // not ours: the decoders that need a file fail
    }
  }
  scratch_made = true;
}

// Folders named ornivo-decode-<pid>-... of this user whose process is gone: a
// killed run could not remove its own.
void remove_stale_scratch(const std::filesystem::path& temp) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const char* first = name.data() + kPrefix.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(first, last, pid);
    // From "4711-ab" the parse takes 4711 and must stop at the dash; `end` is compared with `last`
    // before it is read.
    if (parsed != std::errc() || end == last || *end != '-' || pid <= 0) continue;
    // Signal 0 only tests for the process. Just ESRCH proves it gone; EPERM means it lives under
    // another user.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix(12, 'a');
  for (char& c : suffix) c = kLetters[device() % (sizeof kLetters - 1)];
  return suffix;
}

}  // namespace

void make_decode_scratch() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return;  // OpenCV's default folder then
  remove_stale_scratch(temp);
  std::string name(kPrefix);
  name += std::to_string(::getpid()) + "-" + random_suffix();
  const std::string path = (temp / name).string();
  std::lock_guard lock(scratch_mutex);
  if (!scratch_dir.empty()) return;
  scratch_dir = path;
  ::setenv(std::string(kTempPathVariable).c_str(), path.c_str(), 1);
  // Exit handlers run in reverse order, so this one runs before the statics above, constructed
  // earlier, are destroyed.
  std::atexit(remove_decoding_scratch);
  scratch_on_stop = std::make_unique<RemovedOnStop>(path, RemovedOnStop::Kind::kFolder);
  remove_on_stop_signals();
}

// With the name cleared, a second call does nothing and a later scope makes no folder.
void remove_decoding_scratch() {
  std::lock_guard lock(scratch_mutex);
  if (scratch_dir.empty()) return;
  std::error_code error;
  if (scratch_made) std::filesystem::remove_all(scratch_dir, error);
  scratch_made = false;
  scratch_dir.clear();
  scratch_on_stop.reset();
}

bool decodes_from_memory(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [&](std::string_view signature) {
    // The cast matters where char is signed: '\x89' is then -119 and would not equal the byte 137.
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  const bool webp = starts_with("RIFF") && bytes.size() >= 12 &&
                    std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP");
  // The explicit length 4 keeps the zero byte in a signature; as a plain C string "MM\0*" would
  // shrink to two characters.
  return starts_with("\x89PNG\r\n\x1a\n") || starts_with("\xff\xd8\xff") ||
         starts_with(std::string_view("II*\0", 4)) || starts_with(std::string_view("MM\0*", 4)) ||
         starts_with(std::string_view("II+\0", 4)) || starts_with(std::string_view("MM\0+", 4)) ||
         starts_with("BM") || webp;
}

DecodeScratchScope::DecodeScratchScope() {
  std::lock_guard lock(scratch_mutex);
  ++running_decodes;
  make_scratch_locked();
}

// Counted even when no folder is needed, since the destructor counts down either way.
DecodeScratchScope::DecodeScratchScope(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(scratch_mutex);
  ++running_decodes;
  if (!decodes_from_memory(bytes)) make_scratch_locked();
}

DecodeScratchScope::~DecodeScratchScope() {
  std::lock_guard lock(scratch_mutex);
  if (--running_decodes == 0) clear_scratch_locked();
}

}  // namespace ornivo::platform
