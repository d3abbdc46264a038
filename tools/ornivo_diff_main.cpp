// ornivo-diff BASE COMPARE [--tolerance T] [--group PIXELS] [--ignore X,Y,W,H]...
// [--dpi N] [--align] [--json]: lists where COMPARE differs from BASE, and how.
// Exits as cmp does: 0 when nothing differs, 1 when something does, 2 on
// trouble.

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/align_images.hpp"
#include "align/find_differences.hpp"
#include "align/image_resolution.hpp"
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
               "                        from what the other image has around it, beyond\n"
               "                        the pair's own noise (0 to 255, default 10)\n"
               "  -g, --group=PIXELS  differences at most PIXELS apart form one region\n"
               "                        (0 to 256, default 24)\n"
               "  -i, --ignore=X,Y,W,H  leave out the rectangle of BASE at X,Y, W wide and\n"
               "                        H high (repeatable, at most 100)\n"
               "  -d, --dpi=N         take BASE to be N dots per inch (10 to 10000) instead\n"
               "                        of what the file states, or 300 if it states none\n"
               "  -a, --align         align COMPARE onto BASE first, as the window's\n"
               "                        automatic alignment does; what it leaves uncovered\n"
               "                        is no difference\n"
               "  -j, --json          print one JSON record instead of one line per region\n"
               "      --help          display this help and exit\n"
               "      --version       output version information and exit\n"
               "\n"
               "Each region is printed as X Y WIDTH HEIGHT PIXELS KIND: its bounding box in\n"
               "BASE pixels, its count of changed pixels and its kind (removed: ink of BASE\n"
               "that COMPARE lacks; added: ink only in COMPARE; changed: both), top to\n"
               "bottom, then left to right. The smallest mark counted is a full stop of\n"
               "6-point type at BASE's resolution.\n"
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

// "X,Y,W,H": four whole numbers; whether they lie in the image is the
// engine's to say.
std::optional<ornivo::align::IgnoreRect> rectangle(std::string_view text) {
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    if ((i < 3) == (comma == text.npos)) return std::nullopt;
    const auto number = whole_number(text.substr(0, comma));
    if (!number) return std::nullopt;
    values[i] = *number;
    text.remove_prefix(i < 3 ? comma + 1 : text.size());
  }
  return ornivo::align::IgnoreRect{values[0], values[1], values[2], values[3]};
}

struct Options {
  std::vector<std::string> files;
  ornivo::align::DifferenceSettings settings;
  std::optional<double> dpi;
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
    int dpi = 0;
    const bool ignore = name == "--ignore" || name == "-i";
    if (name == "--tolerance" || name == "-t") target = &options.settings.tolerance;
    if (name == "--group" || name == "-g") target = &options.settings.group_distance;
    if (name == "--dpi" || name == "-d") target = &dpi;
    if (target == nullptr && !ignore) return "unrecognized option '" + std::string(arg) + "'";
    if (!value) {
      if (i + 1 == argc) return "option '" + std::string(name) + "' requires an argument";
      value = argv[++i];
    }
    if (ignore) {
      const auto rect = rectangle(*value);
      if (!rect) {
        return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
               "': X,Y,WIDTH,HEIGHT in whole numbers is expected";
      }
      options.settings.ignore.push_back(*rect);
      continue;
    }
    const auto number = whole_number(*value);
    if (!number) {
      return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
             "': a whole number is expected";
    }
    *target = *number;
    if (target == &dpi) {
      if (dpi < ornivo::align::kMinDeclaredDpi || dpi > ornivo::align::kMaxDeclaredDpi) {
        return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
               "': a resolution from 10 to 10000 is expected";
      }
      options.dpi = dpi;
    }
  }
  if (options.files.size() < 2) return "missing operand";
  if (options.files.size() > 2) return "extra operand '" + options.files[2] + "'";
  return {};
}

// Decodes (and with --align aligns) the pair, then searches it as the window
// does at the layer's home position.
ornivo::align::DifferenceResult differences(std::vector<std::uint8_t> base,
                                            std::vector<std::uint8_t> compare,
                                            const Options& options) {
  namespace align = ornivo::align;
  if (const auto error = align::settings_error(options.settings)) {
    return std::unexpected(align::CommandError{std::string(*error)});
  }
  // Flattening writes a new PNG, which states no resolution: the file's own
  // is read first.
  const std::optional<double> dpi = options.dpi ? options.dpi : align::declared_dpi(base);
  // As the workspace takes files in: transparency onto white.
  base = ornivo::tools::flatten_onto_white(std::move(base));
  compare = ornivo::tools::flatten_onto_white(std::move(compare));
  align::DecodedPairResult pair =
      options.align ? align::decode_aligned_pair(base, compare) : align::decode_pair(base, compare);
  if (!pair) return std::unexpected(std::move(pair.error()));
  std::vector<std::uint8_t>().swap(base);
  std::vector<std::uint8_t>().swap(compare);
  if (dpi && *dpi != (*pair)->dpi) {
    auto restated = std::make_shared<align::DecodedPair>(**pair);
    restated->dpi = *dpi;
    *pair = std::move(restated);
  }
  const auto prepared = align::prepare_search(**pair, {});
  if (!prepared) return std::unexpected(prepared.error());
  return prepared->search(options.settings);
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
    found = differences(std::move(base), std::move(compare), options);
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
                << region.pixels << ' ' << ornivo::align::kind_name(region.kind) << '\n';
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ornivo-diff: cannot write the regions\n";
    return kExitTrouble;
  }
  return found->regions.empty() ? kExitSame : kExitDifferent;
}
