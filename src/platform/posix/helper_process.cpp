/*
 * Runs a separate program under processor, memory and wall-clock limits and collects what it
 * writes. A HelperInput holds the input as a sealed memory file or an opened regular file.
 * run_helper reopens it, sets up two pipes and a scratch folder and forks; the child passes
 * through become_helper, which sets signals, descriptors and limits before the exec. The parent
 * fills the caller's buffer from standard output and keeps the start of standard error as the
 * message, until both close or a stop, the deadline or too much output ends the run. The wait
 * status then becomes the result.
 */
#include "platform/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/removed_on_stop.hpp"

extern char** environ;

namespace ornivo::platform {

// An address-space limit would leave the sanitizers' shadow memory no room.
#if defined(__SANITIZE_ADDRESS__)
#define ORNIVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORNIVO_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string errno_text() {
  return std::strerror(errno);
}

// The helper's own scratch folder, removed with what it holds. Named as the
// decoders' scratch of this process is, so that when this process is killed
// before it can remove it, the next start sweeps it away with theirs.
class ScratchFolder {
 public:
  // On failure path_ stays empty and the helper gets no scratch folder. A name such as
  // ornivo-decode-4711-render-Ab12Cd gives the sweep its pid, 4711, right after the prefix.
  ScratchFolder() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern =
        (temp / ("ornivo-decode-" + std::to_string(::getpid()) + "-render-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    held_.emplace(path_, RemovedOnStop::Kind::kFolder);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  // Declared after path_: released before the folder goes.
  std::optional<RemovedOnStop> held_;
};

// The parent's environment with the scratch folder named in it.
std::vector<std::string> child_environment(const std::string& scratch) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // The old settings are dropped, not just followed by new ones: getenv commonly returns the
    // first match. Without a scratch folder the helper sees neither variable.
    if (text.starts_with("TMPDIR=") || text.starts_with("OPENCV_TEMP_PATH=")) continue;
    out.emplace_back(text);
  }
  if (!scratch.empty()) {
    out.push_back("TMPDIR=" + scratch);
    out.push_back("OPENCV_TEMP_PATH=" + scratch);
  }
  return out;
}

// The pointers lead into `texts`, which must outlive them unchanged; execve needs the closing null
// pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_helper(const char* program, char* const* argv, char* const* envp,
                                int input, int out, int err, const HelperLimits& limits) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // An exec keeps ignored signals ignored and blocked ones blocked, so both are reset here.
  // SIGXCPU in particular has to end the helper at its soft processor limit.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (const int signal : {SIGXCPU, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT}) {
    ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The copies at 0, 1 and 2 must be made before everything from 3 up is closed, the originals
  // included. Exit code 127 tells run_helper that the start failed.
  if (::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const auto seconds = static_cast<rlim_t>(std::max<std::int64_t>(1, limits.processor.count()));
  // The soft limit sends SIGXCPU, the hard one a second later SIGKILL. A limit of 30 gives 30 and
  // 31; 0 is raised to 1, giving 1 and 2.
  const rlimit processor{seconds, seconds + 1};
  ::setrlimit(RLIMIT_CPU, &processor);
#ifndef ORNIVO_ADDRESS_SANITIZER
  // 0 means no limit. The cap is on address space, so memory reserved but never touched counts
  // too.
  if (limits.memory_bytes != 0) {
    const rlimit memory{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
#endif
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

std::expected<HelperInput, std::string> HelperInput::from_bytes(
    std::span<const std::uint8_t> bytes) {
  const int fd = ::memfd_create("ornivo-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(errno_text());
  // From here `input` owns the descriptor, so the error return below closes it.
  HelperInput input(fd, bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::unexpected(errno_text());
    done += static_cast<std::size_t>(wrote);
  }
  // Nobody changes it after this, the helper included.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  return input;
}

std::expected<HelperInput, std::string> HelperInput::from_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // then turns it away, and the flag is cleared again for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  HelperInput input(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno_text());
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(S_ISDIR(info.st_mode) ? "is a folder, not a file"
                                                 : "not a regular file");
  }
  if (info.st_size == 0) return std::unexpected("the file is empty");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  input.size_ = static_cast<std::uint64_t>(info.st_size);
  return input;
}

// The source gives up its descriptor but keeps its size, so it is only fit to be destroyed or
// assigned to.
HelperInput::HelperInput(HelperInput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

HelperInput& HelperInput::operator=(HelperInput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

HelperInput::~HelperInput() {
  if (fd_ >= 0) ::close(fd_);
}

// pread starts at the offset given, which matters after from_bytes: its writes left the file
// offset at the end, where a plain read gets nothing. Asking for 16 bytes of a 10-byte input
// returns 10, or fewer if the file has shrunk since.
std::vector<std::uint8_t> HelperInput::head(std::size_t count) const {
  std::vector<std::uint8_t> out(std::min<std::uint64_t>(count, size_));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

struct HelperLaunch {
  static int fd(const HelperInput& input) { return input.fd_; }
};

// Blocks until the helper has ended. The first output_size bytes of `output` are filled, also when
// the run ends in a kill.
HelperRun run_helper(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const HelperInput& input,
                     const HelperLimits& limits, std::span<std::uint8_t> output,
                     std::stop_token stop) {
  HelperRun run;
  if (stop.stop_requested()) {
    run.end = HelperRun::End::kCancelled;
    return run;
  }
  // A description of its own: the helper's reads move no offset of ours.
  Fd own_input(::open(("/proc/self/fd/" + std::to_string(HelperLaunch::fd(input))).c_str(),
                      O_RDONLY | O_CLOEXEC));
  int out_pipe[2];
  int err_pipe[2];
  if (own_input.get() < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    run.message = errno_text();
    return run;
  }
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    run.message = errno_text();
    return run;
  }
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  const ScratchFolder scratch;
  // What allocates is done before the fork: the child of a threaded process may find the
  // allocator's lock held for good.
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = child_environment(scratch.path());
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);
  const std::string program_text = program.string();

  const pid_t pid = ::fork();
  if (pid < 0) {
    run.message = errno_text();
    return run;
  }
  if (pid == 0) {
    become_helper(program_text.c_str(), argv.data(), envp.data(), own_input.get(), out_write.get(),
                  err_write.get(), limits);
  }
  // While the parent held a write end, reading the pipes would never reach end of file.
  out_write.reset();
  err_write.reset();
  own_input.reset();

  const auto deadline = std::chrono::steady_clock::now() + limits.wall;
  bool out_open = true;
  bool err_open = true;
  char message[4096];
  std::size_t message_size = 0;
  std::optional<HelperRun::End> killed;
  while ((out_open || err_open) && !killed) {
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested()) {
      killed = HelperRun::End::kCancelled;
      break;
    }
    if (now >= deadline) {
      killed = HelperRun::End::kTimedOut;
      break;
    }
    // Short waits, so that a stop request is seen soon.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // 0.4 ms left truncates to 0 and becomes 1, so the loop does not spin; 5 s becomes 20 ms.
    const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 20));
    // poll skips negative descriptors; a closed pipe left in would report its hang-up at once each
    // time and defeat the wait.
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) {
      killed = HelperRun::End::kNotStarted;
      run.message = errno_text();
      break;
    }
    if (ready <= 0) continue;
    // Any event counts, as a closed writer may show as POLLHUP without POLLIN; the read then
    // returns 0.
    if (out_open && fds[0].revents != 0) {
      if (run.output_size == output.size()) {
        // Full: one byte more is too many, end of file is fine.
        char extra;
        const ssize_t got = ::read(out_read.get(), &extra, 1);
        if (got > 0) killed = HelperRun::End::kOutputTooLong;
        if (got == 0) out_open = false;
      } else {
        const ssize_t got = ::read(out_read.get(), output.data() + run.output_size,
                                   output.size() - run.output_size);
        if (got > 0) run.output_size += static_cast<std::size_t>(got);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) out_open = false;
      }
    }
    if (err_open && fds[1].revents != 0) {
      char sink[4096];
      const ssize_t got = ::read(err_read.get(), sink, sizeof sink);
      if (got > 0) {
        // Text beyond the 4096 bytes kept is still read and dropped, lest the helper block on a
        // full pipe. With 4000 held and 500 read, 96 are kept.
        const std::size_t keep = std::min(sizeof message - message_size, std::size_t(got));
        std::memcpy(message + message_size, sink, keep);
        message_size += keep;
      }
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) err_open = false;
    }
  }
  if (killed) ::kill(pid, SIGKILL);
  // Pipes closed: the helper has ended or is about to; one that closed them
  // and lingers is held to the same deadline.
  int status = 0;
  for (;;) {
    // Without a kill the wait only looks, every 5 ms, so that a stop and the deadline still count;
    // after one it blocks, since SIGKILL cannot be caught.
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (stop.stop_requested()) killed = HelperRun::End::kCancelled;
      if (std::chrono::steady_clock::now() >= deadline) killed = HelperRun::End::kTimedOut;
      if (killed) {
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(5000);
      }
    }
  }
  run.message.assign(message, message_size);
  if (killed) {
    run.end = *killed;
  } else if (WIFSIGNALED(status)) {
    // A helper that uses up its processor time ends here, with SIGXCPU unless it handles that
    // signal.
    run.end = HelperRun::End::kSignalled;
    run.status = WTERMSIG(status);
  } else {
    run.end = HelperRun::End::kExited;
    run.status = WEXITSTATUS(status);
    // A silent 127 is what become_helper leaves when dup2 or the exec fails; a helper that itself
    // exits this way is taken for the same.
    if (run.status == 127 && run.output_size == 0 && message_size == 0) {
      run.end = HelperRun::End::kNotStarted;
      run.message = "cannot start " + program_text;
    }
  }
  return run;
}

// Looks beside the running program first, then in the install layout: for /usr/bin/tool that is
// the folder /usr/libexec/ornivo. Returns an empty path when neither place has an executable of
// that name or the link cannot be read.
std::filesystem::path find_helper(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = self.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / name, folder.parent_path() / "libexec" / "ornivo" / name}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace ornivo::platform
