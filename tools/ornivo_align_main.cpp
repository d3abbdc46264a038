// ornivo-align BASE COMPARE OUT: registers COMPARE onto BASE and writes the
// result as PNG to OUT. Exit 0 on success, 1 when the alignment fails (the
// reason alone on standard error, nothing written), 2 for usage or file errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/align_decoded.hpp"
#include "align/align_images.hpp"
#include "align/decode_limits.hpp"
#include "align/memory_policy.hpp"
#include "decode_for_alignment.hpp"
#include "read_image_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kExitAlignFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: ornivo-align BASE COMPARE OUT\n"
    "Align the COMPARE image onto the BASE image and write the result to OUT as PNG.\n"
    "\n"
    "The result has the size of BASE; what COMPARE does not cover is white.\n"
    "Transparent images are flattened onto white first. OUT is replaced only by\n"
    "the complete result.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the aligned image was written to OUT\n"
    " 1  the images could not be aligned; the reason alone on standard error,\n"
    "    OUT left as it was\n"
    " 2  usage or file errors\n";

constexpr const char* kVersionText = "ornivo-align (Ornivo) " ORNIVO_VERSION "\n";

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

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Written to a temporary file of its own, created exclusively beside the target,
// then renamed into place: OUT is either the old file or the complete new one,
// runs that share OUT never write into each other's file, and a link planted at
// a predictable name redirects nothing.
bool write_file_atomically(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                           std::string& reason) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string name = ".";
  name += path.filename().string();
  name += ".ornivo-XXXXXX";
  std::string temp = (folder / name).string();
  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) {
    reason = std::strerror(errno);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool written = write_all(file.get(), bytes) && ::fchmod(file.get(), 0666 & ~mask) == 0 &&
                       ::fsync(file.get()) == 0;
  const int write_error = errno;
  if (::close(file.release()) != 0 || !written) {
    reason = std::strerror(written ? errno : write_error);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ornivo::align::prepare_decoding(argv);
  ornivo::align::keep_freed_memory_for_reuse();
  if (argc == 2 &&
      (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "--version")) {
    std::cout << (std::string_view(argv[1]) == "--help" ? kHelp : kVersionText) << std::flush;
    return std::cout ? 0 : kExitUsage;
  }
  if (argc != 4) {
    std::cerr
        << "usage: ornivo-align BASE COMPARE OUT\n"
           "Aligns the COMPARE image onto the BASE image and writes the result to OUT as PNG.\n";
    return kExitUsage;
  }
  const std::string base_path = argv[1];
  const std::string compare_path = argv[2];
  const fs::path out_path = argv[3];

  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
  for (auto [path, bytes] : {std::pair{&base_path, &base}, std::pair{&compare_path, &compare}}) {
    std::string reason;
    if (!ornivo::tools::read_image_file(*path, *bytes, reason)) {
      std::cerr << "ornivo-align: cannot read " << *path << ": " << reason << "\n";
      return kExitUsage;
    }
  }

  ornivo::align::AlignResult result;
  {
    const ornivo::tools::SilencedStandardError quiet;
    // Base first: a decoder error on it is the answer, as in the engine.
    result = ornivo::align::align_decoded([&] {
      ornivo::align::ImagePair images;
      images.base = ornivo::tools::decode_for_alignment(base);
      images.compare = ornivo::tools::decode_for_alignment(compare);
      base = {};
      compare = {};
      return images;
    });
  }
  base = {};
  compare = {};
  if (!result) {
    std::cerr << result.error().message << "\n";
    return kExitAlignFailed;
  }
  std::string reason;
  if (!write_file_atomically(out_path, *result, reason)) {
    std::cerr << "ornivo-align: cannot write " << out_path.string() << ": " << reason << "\n";
    return kExitUsage;
  }
  return 0;
}
