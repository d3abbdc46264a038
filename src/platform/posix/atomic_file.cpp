#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "platform/removed_on_stop.hpp"

namespace ornivo::platform {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

using Failure = std::unexpected<std::string>;

Failure system_failure(int error = errno) {
  return Failure(std::strerror(error));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// What the output names once its links are followed.
struct Target {
  fs::path path;                        // the last name of the chain
  std::optional<struct stat> existing;  // what is there, if anything
  fs::path handle;                      // where the chain enters /proc/*/fd or /dev/fd, if it does
};

bool is_open_file_handle(const fs::path& path) {
  const std::string text = path.lexically_normal().string();
  if (text.starts_with("/dev/fd/")) return true;
  if (!text.starts_with("/proc/")) return false;
  const auto fd = text.find("/fd/");
  return fd != std::string::npos && text.find('/', 6) == fd;
}

// The descriptor of this process that a handle names (/dev/fd/1, through
// /dev/stdout), or -1 for another process's.
int own_descriptor(const fs::path& handle) {
  const std::string text = handle.lexically_normal().string();
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::string_view number;
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(own)}) {
    if (text.starts_with(prefix)) number = std::string_view(text).substr(prefix.size());
  }
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  return error == std::errc() && end == number.data() + number.size() && !number.empty() ? fd : -1;
}

std::expected<Target, std::string> follow_links(const fs::path& output) {
  Target target{output, std::nullopt, is_open_file_handle(output) ? output : fs::path()};
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.path.c_str(), &info) != 0) {
      if (errno == ENOENT) return target;  // a new file, perhaps at a dangling link's end
      return system_failure();
    }
    if (!S_ISLNK(info.st_mode)) {
      target.existing = info;
      return target;
    }
    if (hops == 40) return system_failure(ELOOP);
    // A link into a process's open files is not a name to replace: /dev/stdout
    // may lead to a pipe. Writing through it is what it is for.
    if (!target.handle.empty()) {
      if (::stat(target.path.c_str(), &info) != 0) return system_failure();
      target.existing = info;
      return target;
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(target.path.c_str(), buffer, sizeof buffer);
    if (length < 0) return system_failure();
    if (static_cast<std::size_t>(length) == sizeof buffer) return system_failure(ENAMETOOLONG);
    const fs::path next(std::string(buffer, static_cast<std::size_t>(length)));
    target.path = next.is_absolute() ? next : target.path.parent_path() / next;
    if (target.handle.empty() && is_open_file_handle(target.path)) target.handle = target.path;
  }
}

std::expected<void, std::string> write_through(const fs::path& path,
                                               std::span<const std::uint8_t> bytes) {
  // Blocking: a FIFO's writer waits for its reader.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return system_failure();
  if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) return system_failure(EBUSY);
  if (!write_all(file.get(), bytes)) return system_failure();
  if (::close(file.release()) != 0) return system_failure();
  return {};
}

// Our own open file (/dev/stdout): written at its offset, as a shell's
// redirection left it, appending or not.
std::expected<void, std::string> write_to_descriptor(int fd, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (file.get() < 0 || !write_all(file.get(), bytes)) return system_failure();
  if (::close(file.release()) != 0) return system_failure();
  return {};
}

// A name of our own in the output's folder, short whatever the output's name.
std::string temporary_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string name = ".ornivo-";
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// The new file's content, mode and owner, then on disk.
bool fill(int fd, std::span<const std::uint8_t> bytes, const std::optional<struct stat>& existing) {
  if (!write_all(fd, bytes)) return false;
  if (existing && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
      ::fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM) {
    return false;
  }
  mode_t mode = 0;
  if (existing) {
    mode = existing->st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

// Renames the temporary name over the output; the name is ours until then.
std::expected<void, std::string> rename_into_place(const fs::path& temporary,
                                                   const fs::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return system_failure(error);
  }
  return {};
}

// An unnamed file in the output's folder, given a name only when complete.
// Nothing when the file system has no unnamed files.
std::optional<std::expected<void, std::string>> write_unnamed(
    const fs::path& folder, const fs::path& path, std::span<const std::uint8_t> bytes,
    const std::optional<struct stat>& existing) {
  FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return system_failure();
  }
  if (!fill(file.get(), bytes, existing)) return system_failure();
  const std::string handle = "/proc/self/fd/" + std::to_string(file.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temporary = folder / temporary_name();
    // Between the link and the rename the file has a name; a stop signal
    // takes it away.
    const RemovedOnStop on_stop(temporary.string(), RemovedOnStop::Kind::kFile);
    if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) return std::nullopt;  // no /proc: a named file then
      return system_failure();
    }
    if (::close(file.release()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return system_failure(error);
    }
    return rename_into_place(temporary, path);
  }
  return system_failure(EEXIST);
}

std::expected<void, std::string> write_named(const fs::path& folder, const fs::path& path,
                                             std::span<const std::uint8_t> bytes,
                                             const std::optional<struct stat>& existing) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temporary = folder / temporary_name();
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (errno == EEXIST) continue;
      return system_failure();
    }
    const RemovedOnStop on_stop(temporary.string(), RemovedOnStop::Kind::kFile);
    const bool filled = fill(file.get(), bytes, existing);
    const int fill_error = errno;
    if (::close(file.release()) != 0 || !filled) {
      const int error = filled ? errno : fill_error;
      ::unlink(temporary.c_str());
      return system_failure(error);
    }
    return rename_into_place(temporary, path);
  }
  return system_failure(EEXIST);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& output,
                                                       std::span<const std::uint8_t> bytes) {
  const auto target = follow_links(output);
  if (!target) return std::unexpected(target.error());
  if (target->existing) {
    const mode_t type = target->existing->st_mode & S_IFMT;
    if (type == S_IFDIR) return Failure("is a folder");
    if (!target->handle.empty()) {
      const int fd = own_descriptor(target->handle);
      return fd >= 0 ? write_to_descriptor(fd, bytes) : write_through(target->handle, bytes);
    }
    if (type == S_IFCHR || type == S_IFIFO) return write_through(target->path, bytes);
    if (type != S_IFREG) return Failure("not a regular file, a character device or a FIFO");
  }
  const fs::path& path = target->path;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto unnamed = write_unnamed(folder, path, bytes, target->existing)) return *unnamed;
  return write_named(folder, path, bytes, target->existing);
}

}  // namespace ornivo::platform
