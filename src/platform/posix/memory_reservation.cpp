#include "platform/memory_reservation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine_memory.hpp"

namespace ornivo::platform {
namespace {

// One line of the ledger: "<pid> <start> <id> <bytes> <resident>", where
// <start> tells a live process from a later one with the same pid and
// <resident> is the process's resident size when it reserved.
struct Entry {
  long pid = 0;
  std::uint64_t start = 0;
  std::uint64_t id = 0;
  std::uint64_t bytes = 0;
  std::uint64_t resident = 0;
};

std::string read_small_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

bool parse_number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// The start time of process `pid` in clock ticks since boot; nothing once it
// has ended.
std::optional<std::uint64_t> process_start(long pid) {
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // Field 22; the fields after the name start at field 3.
  const std::vector<std::string_view> fields = words(std::string_view(stat).substr(name_end + 1));
  std::uint64_t start = 0;
  if (fields.size() < 20 || !parse_number(fields[19], start)) return std::nullopt;
  return start;
}

std::uint64_t resident_bytes(long pid) {
  const std::string statm = read_small_file("/proc/" + std::to_string(pid) + "/statm");
  const std::string_view line = std::string_view(statm).substr(0, statm.find('\n'));
  const std::vector<std::string_view> fields = words(line);
  std::uint64_t pages = 0;
  if (fields.size() < 2 || !parse_number(fields[1], pages)) return 0;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::vector<Entry> parse_ledger(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::vector<std::string_view> fields = words(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    Entry entry;
    std::uint64_t pid = 0;
    if (fields.size() == 5 && parse_number(fields[0], pid) && pid > 0 && pid < (1u << 30) &&
        parse_number(fields[1], entry.start) && parse_number(fields[2], entry.id) &&
        parse_number(fields[3], entry.bytes) && parse_number(fields[4], entry.resident)) {
      entry.pid = static_cast<long>(pid);
      entries.push_back(entry);
    }
  }
  return entries;
}

// A folder only this user can write: the session's runtime folder, else one
// of our own in /tmp. Empty when neither can be trusted.
std::string ledger_folder() {
  const auto private_folder = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && private_folder(runtime)) {
    return runtime;
  }
  const std::string own = "/tmp/ornivo-memory-" + std::to_string(::geteuid());
  ::mkdir(own.c_str(), 0700);
  return private_folder(own) ? own : std::string();
}

// The ledger, open and locked for as long as this lives.
class Ledger {
 public:
  Ledger() {
    const std::string folder = ledger_folder();
    if (folder.empty()) return;
    const std::string path = folder + "/ornivo-memory-reservations";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd_ >= 0 &&
        (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
      close();
    }
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) close();
    }
  }
  ~Ledger() { close(); }
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // The entries of runs still alive; the rest are dropped on the next write.
  std::vector<Entry> live_entries() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || text.size() > (1u << 20)) break;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    std::vector<Entry> entries = parse_ledger(text);
    std::erase_if(entries, [](const Entry& entry) {
      const std::optional<std::uint64_t> start = process_start(entry.pid);
      return !start || *start != entry.start;
    });
    return entries;
  }

  void write(const std::vector<Entry>& entries) const {
    std::string text;
    for (const Entry& entry : entries) {
      text += std::to_string(entry.pid) + ' ' + std::to_string(entry.start) + ' ' +
              std::to_string(entry.id) + ' ' + std::to_string(entry.bytes) + ' ' +
              std::to_string(entry.resident) + '\n';
    }
    // A short write leaves a torn line, which the next reader skips.
    if (::ftruncate(fd_, 0) != 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put =
          ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// What the live reservations have not yet taken, and what their runs will
// give back when they end. A run's growth since its first reservation counts
// as taken from its reservations.
std::pair<std::uint64_t, std::uint64_t> outstanding_and_held(const std::vector<Entry>& entries) {
  struct Run {
    std::uint64_t reserved = 0;
    std::uint64_t resident_at_start = UINT64_MAX;
  };
  std::map<long, Run> runs;
  for (const Entry& entry : entries) {
    Run& run = runs[entry.pid];
    run.reserved += entry.bytes;
    run.resident_at_start = std::min(run.resident_at_start, entry.resident);
  }
  std::uint64_t outstanding = 0;
  std::uint64_t held = 0;
  for (const auto& [pid, run] : runs) {
    const std::uint64_t now = resident_bytes(pid);
    const std::uint64_t taken = now > run.resident_at_start ? now - run.resident_at_start : 0;
    outstanding += run.reserved > taken ? run.reserved - taken : 0;
    held += std::max(run.reserved, taken);
  }
  return {outstanding, held};
}

std::uint64_t next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    MemoryReservation dropped(std::move(*this));
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() {
  if (id_ == 0) return;
  try {
    const Ledger ledger;
    if (!ledger.is_open()) return;
    std::vector<Entry> entries = ledger.live_entries();
    const long self = static_cast<long>(::getpid());
    std::erase_if(entries,
                  [&](const Entry& entry) { return entry.pid == self && entry.id == id_; });
    ledger.write(entries);
  } catch (...) {
    // A run that cannot strike its line leaves it to be dropped when it ends.
  }
}

std::optional<MemoryReservation> reserve_memory(std::uint64_t bytes,
                                                std::chrono::milliseconds patience,
                                                std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::chrono::milliseconds pause{20};
  for (;;) {
    {
      const std::optional<std::uint64_t> available = available_memory_bytes();
      if (!available) return MemoryReservation();
      const Ledger ledger;
      if (!ledger.is_open()) {
        if (bytes > *available) return std::nullopt;
        return MemoryReservation();
      }
      std::vector<Entry> entries = ledger.live_entries();
      const auto [outstanding, held] = outstanding_and_held(entries);
      const ReservationVerdict verdict = judge_reservation(bytes, *available, outstanding, held);
      if (verdict == ReservationVerdict::kRefused) return std::nullopt;
      if (verdict == ReservationVerdict::kGranted) {
        const long self = static_cast<long>(::getpid());
        const std::optional<std::uint64_t> start = process_start(self);
        if (!start) return MemoryReservation();
        const Entry entry{self, *start, next_id(), bytes, resident_bytes(self)};
        entries.push_back(entry);
        ledger.write(entries);
        return MemoryReservation(entry.id);
      }
    }
    // Wait with the ledger unlocked, so the runs ahead can strike their lines.
    if (std::chrono::steady_clock::now() + pause > deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    if (stop.stop_requested()) return std::nullopt;
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

}  // namespace ornivo::platform
