#include "platform/decoding_start.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "align/decode_limits.hpp"
#include "platform/decode_scratch.hpp"
#include "platform/machine_memory.hpp"

namespace ornivo::platform {
namespace {

// The budget answered to the decoders below; 0 until they asked (or when the
// machine's memory is unknown). Constant-initialised: it holds before any
// constructor runs.
std::uint64_t pixel_budget_answered = 0;

std::uint64_t machine_pixel_budget() {
  const std::uint64_t memory = usable_memory_bytes();
  return memory > 0 ? align::decode_pixel_budget(memory) : 0;
}

// Whether OpenCV's reader takes this value of the limit: digits that fit in 64
// bits, then nothing or one of its suffixes (as tried on its 4.6 reader). It
// raises on anything else, and as it raises while the libraries load, the
// process would abort before main().
bool is_pixel_limit_text(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + digits, value);
  if (parsed.ec != std::errc()) return false;
  const std::string_view suffix = text.substr(digits);
  for (const std::string_view allowed : {"", "KB", "Kb", "kb", "MB", "Mb", "mb"}) {
    if (suffix == allowed) return true;
  }
  return false;
}

}  // namespace

void prepare_decoding(char** argv) {
  const std::string limit_name(align::kPixelLimitVariable);
  if (const char* limit = std::getenv(limit_name.c_str());
      limit != nullptr && !is_pixel_limit_text(limit)) {
    // A limit someone set and we cannot read: refusing is safer than decoding
    // with another limit than the one they meant.
    const char* program = argv != nullptr && argv[0] != nullptr ? argv[0] : "ornivo";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    std::fprintf(stderr,
                 "%s: invalid %s '%s': expected a number of pixels, optionally followed by "
                 "KB or MB\n",
                 program, limit_name.c_str(), limit);
    std::exit(2);
  }
  if (std::getenv(limit_name.c_str()) == nullptr) {
    const std::uint64_t budget =
        pixel_budget_answered != 0 ? pixel_budget_answered : machine_pixel_budget();
    if (budget != 0) {
      // In the environment too, for the programs this one starts.
      ::setenv(limit_name.c_str(), std::to_string(budget).c_str(), 1);
      // The decoders read their limit without asking below: only a fresh
      // start has them read it from the environment.
      if (pixel_budget_answered == 0) ::execv("/proc/self/exe", argv);
      // Could not start over: OpenCV keeps its own ceiling.
    }
  }
  make_decode_scratch();
}

}  // namespace ornivo::platform

// OpenCV's decoders read their pixel limit once, through this function of
// libopencv_core, in a static initialiser of libopencv_imgcodecs: before
// main(), too early for a limit set there. A function the program defines
// takes the place of a shared library's of the same name (ELF symbol
// interposition), so the decoders ask this one. It answers the machine's
// budget when the environment names no limit and hands every other question
// to OpenCV's own function. It runs while the libraries load: plain C calls
// only.
namespace cv::utils {

std::size_t getConfigurationParameterSizeT(const char* name, std::size_t default_value);

std::size_t getConfigurationParameterSizeT(const char* name, std::size_t default_value) {
  using Reader = std::size_t (*)(const char*, std::size_t);
  static const auto opencv_reader = reinterpret_cast<Reader>(
      ::dlsym(RTLD_NEXT, std::is_same_v<std::size_t, unsigned long>
                             ? "_ZN2cv5utils30getConfigurationParameterSizeTEPKcm"
                             : "_ZN2cv5utils30getConfigurationParameterSizeTEPKcj"));
  // The machine's budget when no limit is set; also for one OpenCV could not
  // read (prepare_decoding() then stops the program with a message).
  const char* limit = name != nullptr ? std::getenv(name) : nullptr;
  if (name != nullptr && std::string_view(name) == ornivo::align::kPixelLimitVariable &&
      (limit == nullptr || !ornivo::platform::is_pixel_limit_text(limit))) {
    const std::uint64_t budget = ornivo::platform::machine_pixel_budget();
    if (budget != 0) {
      ornivo::platform::pixel_budget_answered = budget;
      return static_cast<std::size_t>(budget);
    }
    if (limit != nullptr) return default_value;
  }
  return opencv_reader != nullptr ? opencv_reader(name, default_value) : default_value;
}

}  // namespace cv::utils
