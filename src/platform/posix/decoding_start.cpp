#include "platform/decoding_start.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

void prepare_decoding(char** argv) {
  const std::string limit_name(align::kPixelLimitVariable);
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
  if (name != nullptr && std::string_view(name) == ornivo::align::kPixelLimitVariable &&
      std::getenv(name) == nullptr) {
    const std::uint64_t budget = ornivo::platform::machine_pixel_budget();
    if (budget != 0) {
      ornivo::platform::pixel_budget_answered = budget;
      return static_cast<std::size_t>(budget);
    }
  }
  return opencv_reader != nullptr ? opencv_reader(name, default_value) : default_value;
}

}  // namespace cv::utils
