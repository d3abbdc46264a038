#pragma once
// `find_differences`: where the compare image, placed as the workspace shows
// it, differs from the base image, answered as the difference record; `dpi`,
// when given, stands for the base file's resolution. The decoded pair is kept
// (difference_pair_cache.hpp) under the answer's `pairKey`, for
// refine_differences.

#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/find_differences.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

// What a search is asked beside the images: the compare layer's place as the
// workspace keeps it (scale in percent), the tolerance, the grouping and the
// rectangles left out. Values of the right kind but out of range are left for
// the engine to refuse with its own texts.
struct SearchArguments {
  double x = 0;
  double y = 0;
  double scale_percent = 100;
  int tolerance = 0;
  int group_distance = align::DifferenceSettings{}.group_distance;
  std::vector<align::IgnoreRect> ignore;

  align::Placement placement() const { return {x, y, scale_percent / 100}; }
  align::DifferenceSettings settings() const { return {tolerance, group_distance, ignore}; }

  // Its fields after the ones naming the pair.
  std::array<NamedField, 6> fields() {
    return {{
        {"x", &x},
        {"y", &y},
        {"scale", &scale_percent},
        {"tolerance", &tolerance},
        {"groupDistance", &group_distance, false},
        {"ignore", &ignore, false},
    }};
  }
};

// The regions and the key of the pair they were found in.
struct FoundDifferences {
  align::Differences found;
  std::string pair_key;
};
using FoundResult = std::expected<FoundDifferences, align::CommandError>;

// The checks that cost nothing, made before the pair is looked at.
std::optional<align::CommandError> search_arguments_error(const SearchArguments& args);

// Answers the difference record with its pairKey.
void answer_found(shell::Responder& responder, FoundDifferences&& found);

struct FindDifferences {
  static constexpr std::string_view kName = "find_differences";

  struct Arguments : SearchArguments {
    align::EncodedImage base;
    align::EncodedImage compare;
    // The resolution the base's own file stated, which the PNG the page sends
    // no longer does; NaN, which JSON cannot carry, when not given.
    double dpi = std::numeric_limits<double>::quiet_NaN();

    std::optional<double> given_dpi() const {
      return std::isnan(dpi) ? std::nullopt : std::optional(dpi);
    }
  };
  static std::array<NamedField, 9> fields(Arguments& args) {
    const auto rest = args.SearchArguments::fields();
    return {{{"baseImgBytes", &args.base},
             {"compareImgBytes", &args.compare},
             rest[0],
             rest[1],
             rest[2],
             rest[3],
             rest[4],
             rest[5],
             {"dpi", &args.dpi, false}}};
  }

  static FoundResult run(const Arguments& args);
  static void answer(shell::Responder& responder, FoundDifferences&& found) {
    answer_found(responder, std::move(found));
  }
};

// The registry's entry: this command on the shared runner (command_runner.hpp).
extern const CommandEntry find_differences;

}  // namespace ornivo::host::commands
