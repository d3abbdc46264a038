#include "platform/read_whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ornivo::platform {

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& reason) {
  // Without blocking: opening a FIFO for reading waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // The size the system reports is only a hint: folders and special files
  // report sizes that are not their contents.
  if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "is a folder, not an image file" : "not a regular file";
    ::close(fd);
    return false;
  }
  // A regular file reads the same either way; back to blocking for the rest.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.clear();
  out.reserve(static_cast<std::size_t>(info.st_size));
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kChunk);
    const ssize_t got = ::read(fd, out.data() + used, kChunk);
    if (got < 0 && errno == EINTR) {
      out.resize(used);
      continue;
    }
    if (got < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    out.resize(used + static_cast<std::size_t>(got));
    if (got == 0) {
      ::close(fd);
      if (out.empty()) {
        reason = "the file is empty, not an image";
        return false;
      }
      return true;
    }
  }
}

}  // namespace ornivo::platform
