// ornivo-diff BASE COMPARE [--tolerance T] [--group PIXELS] [--align] [--json]:
// lists where COMPARE differs from BASE. Exits as cmp does: 0 when nothing
// differs, 1 when something does, 2 on trouble.

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/align_images.hpp"
#include "align/find_differences.hpp"
#include "decode_for_alignment.hpp"
#include "host/answer_json.hpp"
#include "host/identity.hpp"
#include "platform/decoding_start.hpp"
#include "platform/memory_policy.hpp"
#include "platform/read_whole_file.hpp"
#include "platform/silenced_standard_error.hpp"

namespace {

constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

constexpr std::string_view kUsage = "Usage: ornivo-diff [OPTION]... BASE COMPARE\n";

void print_help() {
  std::cout << kUsage
            << "List the regions where the COMPARE image differs from the BASE image.\n"
               "\n"
               "  -t, --tolerance=T   a pixel differs when a channel differs by more than T\n"
               "                        (0 to 255, default 32)\n"
               "  -g, --group=PIXELS  differences at most PIXELS apart form one region\n"
               "                        (0 to 256, default 24)\n"
               "  -a, --align         align COMPARE onto BASE first, as the window's\n"
               "                        automatic alignment does\n"
               "  -j, --json          print one JSON record instead of one line per region\n"
               "      --help          display this help and exit\n"
               "      --version       output version information and exit\n"
               "\n"
               "Each region is printed as X Y WIDTH HEIGHT PIXELS: its bounding box in BASE\n"
               "pixels and its count of changed pixels, top to bottom, then left to right.\n"
               "\n"
               "Exit status is 0 if the images do not differ, 1 if they do, 2 if trouble.\n";
}

void print_version() {
  std::cout << "ornivo-diff (Ornivo) " << ornivo::host::kVersion << "\n";
}

int usage_error(std::string_view message) {
  std::cerr << "ornivo-diff: " << message << "\n"
            << kUsage << "Try 'ornivo-diff --help' for more information.\n";
  return kExitTrouble;
}

std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Options {
  std::vector<std::string> files;
  ornivo::align::DifferenceSettings settings;
  bool align = false;
  bool json = false;
};

// Empty on success; otherwise the message for standard error. --help and
// --version are handled by the caller before this runs.
std::string parse(int argc, char** argv, Options& options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "--align" || arg == "-a") {
      options.align = true;
      continue;
    }
    if (arg == "--json" || arg == "-j") {
      options.json = true;
      continue;
    }
    // Options with a value: --name=V, --name V, -x V.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    int* target = nullptr;
    if (name == "--tolerance" || name == "-t") target = &options.settings.tolerance;
    if (name == "--group" || name == "-g") target = &options.settings.group_distance;
    if (target == nullptr) return "unrecognized option '" + std::string(arg) + "'";
    if (!value) {
      if (i + 1 == argc) return "option '" + std::string(name) + "' requires an argument";
      value = argv[++i];
    }
    const auto number = whole_number(*value);
    if (!number) {
      return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
             "': a whole number is expected";
    }
    *target = *number;
  }
  if (options.files.size() < 2) return "missing operand";
  if (options.files.size() > 2) return "extra operand '" + options.files[2] + "'";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      print_help();
      return kExitSame;
    }
    if (std::string_view(argv[i]) == "--version") {
      print_version();
      return kExitSame;
    }
  }
  ornivo::platform::prepare_decoding(argv);
  ornivo::platform::keep_freed_memory_for_reuse();

  Options options;
  if (const std::string trouble = parse(argc, argv, options); !trouble.empty()) {
    return usage_error(trouble);
  }

  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
  for (auto [path, bytes] :
       {std::pair{&options.files[0], &base}, std::pair{&options.files[1], &compare}}) {
    std::string reason;
    if (!ornivo::platform::read_whole_file(*path, *bytes, reason)) {
      std::cerr << "ornivo-diff: cannot read " << *path << ": " << reason << "\n";
      return kExitTrouble;
    }
  }

  ornivo::align::DifferenceResult found;
  {
    const ornivo::platform::SilencedStandardError quiet;
    // As the workspace takes files in: transparency onto white.
    base = ornivo::tools::flatten_onto_white(std::move(base));
    compare = ornivo::tools::flatten_onto_white(std::move(compare));
    if (options.align) {
      ornivo::align::AlignResult aligned = ornivo::align::align_images(base, compare);
      if (aligned) {
        compare = std::move(*aligned);
      } else {
        found = std::unexpected(std::move(aligned.error()));
      }
    }
    if (found) found = ornivo::align::find_differences(base, compare, {}, options.settings);
  }
  if (!found) {
    std::cerr << "ornivo-diff: " << found.error().message << "\n";
    return kExitTrouble;
  }

  if (options.json) {
    std::cout << ornivo::host::difference_record(*found) << "\n";
  } else {
    for (const auto& region : found->regions) {
      std::cout << region.x << ' ' << region.y << ' ' << region.width << ' ' << region.height << ' '
                << region.pixels << '\n';
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ornivo-diff: cannot write the regions\n";
    return kExitTrouble;
  }
  return found->regions.empty() ? kExitSame : kExitDifferent;
}
