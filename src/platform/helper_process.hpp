#pragma once
// Programs of ours started to do work that must not take the caller down:
// reading a document nobody vouches for. The helper gets the input as its
// standard input, writes its answer to standard output, and runs with limits
// on its memory, its processor time and the wall-clock time, in a scratch
// folder of its own that is removed when it ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace ornivo::platform {

// Bytes a helper reads as its standard input (seekable and mappable): a file
// opened once, or a copy of bytes in memory. Move-only; closes on destruction.
class HelperInput {
 public:
  static std::expected<HelperInput, std::string> from_bytes(std::span<const std::uint8_t> bytes);
  // A regular file; anything else is refused with the reason.
  static std::expected<HelperInput, std::string> from_file(const std::filesystem::path& path);
  HelperInput(HelperInput&& other) noexcept;
  HelperInput& operator=(HelperInput&& other) noexcept;
  HelperInput(const HelperInput&) = delete;
  HelperInput& operator=(const HelperInput&) = delete;
  ~HelperInput();
  std::uint64_t size() const { return size_; }
  // The first bytes (up to `count`), for telling kinds of input apart.
  std::vector<std::uint8_t> head(std::size_t count) const;

 private:
  friend struct HelperLaunch;
  HelperInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct HelperLimits {
  std::uint64_t memory_bytes = 0;  // address space; 0 for none
  std::chrono::seconds processor{60};
  std::chrono::milliseconds wall{60000};
};

struct HelperRun {
  enum class End {
    kExited,         // `status` is its exit status
    kSignalled,      // `status` is the signal (SIGXCPU: its processor time ran out)
    kTimedOut,       // killed at the wall-clock limit
    kCancelled,      // killed because a stop was requested
    kOutputTooLong,  // wrote more than the output could hold; killed
    kNotStarted,     // could not be started (`message` says why)
  };
  End end = End::kNotStarted;
  int status = 0;
  std::size_t output_size = 0;  // bytes written into `output`
  std::string message;          // the helper's standard error (its first 4 KiB)
};

// Runs `program` with `arguments`, `input` as its standard input and only its
// standard output and error open beyond it, writing what it prints into
// `output`. TMPDIR and OPENCV_TEMP_PATH name a folder made for the run and
// removed with everything in it when the helper has ended. Blocks until then.
// Safe from several threads at once.
HelperRun run_helper(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const HelperInput& input,
                     const HelperLimits& limits, std::span<std::uint8_t> output,
                     std::stop_token stop = {});

// Where a helper program of ours is: beside the running executable (a build
// folder, or /usr/bin for the tools), else in <prefix>/libexec/ornivo beside
// <prefix>/bin. Empty when neither holds it.
std::filesystem::path find_helper(const std::string& name);

}  // namespace ornivo::platform
