// ornivo-align BASE COMPARE OUT: registers COMPARE onto BASE and writes the
// result as PNG to OUT. Exit 0 on success, 1 when the alignment fails (the
// reason alone on standard error, nothing written), 2 for usage or file errors.

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/align_decoded.hpp"
#include "align/align_images.hpp"
#include "decode_for_alignment.hpp"
#include "platform/atomic_file.hpp"
#include "platform/decoding_start.hpp"
#include "platform/memory_policy.hpp"
#include "platform/read_whole_file.hpp"
#include "platform/silenced_standard_error.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  ornivo::platform::prepare_decoding(argv);
  ornivo::platform::keep_freed_memory_for_reuse();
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
    if (!ornivo::platform::read_whole_file(*path, *bytes, reason)) {
      std::cerr << "ornivo-align: cannot read " << *path << ": " << reason << "\n";
      return kExitUsage;
    }
  }

  ornivo::align::AlignResult result;
  {
    const ornivo::platform::SilencedStandardError quiet;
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
  if (const auto written = ornivo::platform::write_file_atomically(out_path, *result); !written) {
    std::cerr << "ornivo-align: cannot write " << out_path.string() << ": " << written.error()
              << "\n";
    return kExitUsage;
  }
  return 0;
}
