#include "platform/machine_memory.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

// Everything here runs while the libraries load too (see decoding_start.cpp):
// plain system calls into fixed buffers, no streams, no locale.
namespace ornivo::platform {
namespace {

// A path built in place; `ok` is false once it would not fit.
struct Path {
  char text[4096] = {};
  std::size_t size = 0;
  bool ok = true;

  Path& add(std::string_view part) {
    if (!ok || size + part.size() >= sizeof text) {
      ok = false;
      return *this;
    }
    std::memcpy(text + size, part.data(), part.size());
    size += part.size();
    text[size] = '\0';
    return *this;
  }
};

// A file's lines, read through a small buffer. A line longer than the buffer
// comes in pieces; none of the files read here has one.
class LineReader {
 public:
  explicit LineReader(const Path& path)
      : fd_(path.ok ? ::open(path.text, O_RDONLY | O_CLOEXEC) : -1) {}
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const { return fd_ >= 0; }

  bool next(std::string_view& line) {
    for (;;) {
      const std::size_t held = end_ - start_;
      if (const void* newline = std::memchr(buffer_ + start_, '\n', held)) {
        const std::size_t length = static_cast<const char*>(newline) - (buffer_ + start_);
        line = std::string_view(buffer_ + start_, length);
        start_ += length + 1;
        return true;
      }
      if (done_ || held == sizeof buffer_) {
        if (held == 0) return false;
        line = std::string_view(buffer_ + start_, held);
        start_ = end_;
        return true;
      }
      std::memmove(buffer_, buffer_ + start_, held);
      start_ = 0;
      end_ = held;
      const ssize_t got = fd_ < 0 ? 0 : ::read(fd_, buffer_ + end_, sizeof buffer_ - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        done_ = true;
      } else {
        end_ += static_cast<std::size_t>(got);
      }
    }
  }

 private:
  int fd_;
  char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

// The next field of `text` up to `separator`; `text` keeps the rest.
std::string_view take_field(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view field = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return field;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A file holding one number ("max" and anything else: none).
std::optional<std::uint64_t> read_number(const Path& path) {
  LineReader file(path);
  std::string_view line;
  return file.next(line) ? parse_number(line) : std::nullopt;
}

// The value of `key` in a file of "key value" lines (memory.stat).
std::optional<std::uint64_t> read_keyed_number(const Path& path, std::string_view key) {
  LineReader file(path);
  std::string_view line;
  while (file.next(line)) {
    std::string_view rest = line;
    if (take_field(rest, ' ') == key) return parse_number(rest);
  }
  return std::nullopt;
}

// The files of one kind of memory control group.
struct GroupKind {
  bool version2;
  std::string_view limit;
  std::string_view usage;
  std::string_view inactive_cache;  // the key in memory.stat
};
constexpr GroupKind kVersion2{true, "memory.max", "memory.current", "inactive_file"};
constexpr GroupKind kVersion1{false, "memory.limit_in_bytes", "memory.usage_in_bytes",
                              "total_inactive_file"};

// Whether a comma-separated list holds `word`.
bool lists(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    if (take_field(list, ',') == word) return true;
  }
  return false;
}

// The group's folder: where the hierarchy of `kind` is mounted, followed by
// this process's group in it. False when there is none.
bool find_group_folder(const char* root, const GroupKind& kind, Path& folder,
                       std::size_t& mount_size) {
  // The process's group: "0::/path" (v2), "N:a,memory,b:/path" (v1).
  Path cgroup_file;
  cgroup_file.add(root).add("/proc/self/cgroup");
  LineReader cgroups(cgroup_file);
  std::string_view line;
  std::string_view group;
  bool in_group = false;
  char group_text[4096];
  while (cgroups.next(line)) {
    std::string_view rest = line;
    const std::string_view id = take_field(rest, ':');
    const std::string_view controllers = take_field(rest, ':');
    const bool wanted = kind.version2 ? id == "0" && controllers.empty()
                                      : id != "0" && lists(controllers, "memory");
    if (wanted && !rest.empty() && rest.size() < sizeof group_text) {
      std::memcpy(group_text, rest.data(), rest.size());
      group = std::string_view(group_text, rest.size());
      in_group = true;
      break;
    }
  }
  if (!in_group) return false;

  // The mount: "ID PARENT DEV ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS".
  Path mountinfo_file;
  mountinfo_file.add(root).add("/proc/self/mountinfo");
  LineReader mounts(mountinfo_file);
  while (mounts.next(line)) {
    std::string_view rest = line;
    take_field(rest, ' ');
    take_field(rest, ' ');
    take_field(rest, ' ');
    const std::string_view mount_root = take_field(rest, ' ');
    const std::string_view mount_point = take_field(rest, ' ');
    const std::size_t dash = rest.find(" - ");
    if (dash == std::string_view::npos) continue;
    rest = rest.substr(dash + 3);
    const std::string_view type = take_field(rest, ' ');
    take_field(rest, ' ');
    const std::string_view options = rest;
    const bool wanted =
        kind.version2 ? type == "cgroup2" : type == "cgroup" && lists(options, "memory");
    if (!wanted) continue;
    // A hierarchy mounted from inside a group names its groups from there.
    std::string_view path = group;
    if (mount_root != "/" && path.starts_with(mount_root)) path.remove_prefix(mount_root.size());
    folder.add(root).add(mount_point == "/" ? std::string_view() : mount_point);
    mount_size = folder.size;
    if (!path.empty() && path != "/") folder.add(path);
    return folder.ok;
  }
  return false;
}

// Walks from this process's group up to the hierarchy's top, noting the
// lowest limit and the least room left under one.
void read_hierarchy(const char* root, const GroupKind& kind, ControlGroupMemory& memory) {
  Path folder;
  std::size_t mount_size = 0;
  if (!find_group_folder(root, kind, folder, mount_size)) return;
  // Above this, a limit means none (v1 writes "no limit" as 2^63 less a page).
  constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;
  for (;;) {
    Path file = folder;
    const std::optional<std::uint64_t> limit = read_number(file.add("/").add(kind.limit));
    if (limit && *limit > 0 && *limit < kNoLimit) {
      if (memory.limit == 0 || *limit < memory.limit) memory.limit = *limit;
      file = folder;
      const std::optional<std::uint64_t> usage = read_number(file.add("/").add(kind.usage));
      if (usage) {
        file = folder;
        const std::uint64_t cache =
            read_keyed_number(file.add("/memory.stat"), kind.inactive_cache).value_or(0);
        const std::uint64_t held = *usage > cache ? *usage - cache : 0;
        const std::uint64_t room = *limit > held ? *limit - held : 0;
        if (!memory.headroom || room < *memory.headroom) memory.headroom = room;
      }
    }
    if (folder.size <= mount_size) break;
    // Up one group.
    while (folder.size > mount_size && folder.text[folder.size - 1] != '/') --folder.size;
    if (folder.size > mount_size) --folder.size;  // the slash
    folder.text[folder.size] = '\0';
  }
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page_size > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
             : 0;
}

}  // namespace

ControlGroupMemory control_group_memory(const char* root) {
  ControlGroupMemory memory;
  read_hierarchy(root, kVersion2, memory);
  read_hierarchy(root, kVersion1, memory);
  return memory;
}

std::uint64_t usable_memory_bytes() {
  std::uint64_t memory = physical_memory_bytes();
  const std::uint64_t limit = control_group_memory("").limit;
  if (limit > 0 && (memory == 0 || limit < memory)) memory = limit;
  return memory;
}

std::optional<std::uint64_t> available_memory_bytes() {
  // The kernel's MemAvailable where there is one, else the free pages.
  std::optional<std::uint64_t> available;
  Path meminfo;
  LineReader file(meminfo.add("/proc/meminfo"));
  std::string_view line;
  while (file.next(line)) {
    std::string_view rest = line;
    if (take_field(rest, ':') != "MemAvailable") continue;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (const auto kib = parse_number(take_field(rest, ' '))) available = *kib * 1024;
    break;
  }
  if (!available) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
      available = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
  }
  const std::optional<std::uint64_t> headroom = control_group_memory("").headroom;
  if (headroom && (!available || *headroom < *available)) available = headroom;
  return available;
}

}  // namespace ornivo::platform
