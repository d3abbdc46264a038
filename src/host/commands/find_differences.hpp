#pragma once
// `find_differences`: where the compare image, placed as the workspace shows
// it, differs from the base image, answered as the difference record.

#include <array>
#include <string_view>

#include "align/find_differences.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct FindDifferences {
  static constexpr std::string_view kName = "find_differences";

  // The compare layer's place as the workspace keeps it (scale in percent).
  // Values of the right kind but out of range are left for the engine to
  // refuse with its own texts.
  struct Arguments {
    align::EncodedImage base;
    align::EncodedImage compare;
    double x = 0;
    double y = 0;
    double scale_percent = 100;
    int tolerance = 0;
    int group_distance = align::DifferenceSettings{}.group_distance;

    align::Placement placement() const { return {x, y, scale_percent / 100}; }
    align::DifferenceSettings settings() const { return {tolerance, group_distance}; }
  };
  static std::array<NamedField, 7> fields(Arguments& args) {
    return {{
        {"baseImgBytes", &args.base},
        {"compareImgBytes", &args.compare},
        {"x", &args.x},
        {"y", &args.y},
        {"scale", &args.scale_percent},
        {"tolerance", &args.tolerance},
        {"groupDistance", &args.group_distance, false},
    }};
  }

  static align::DifferenceResult run(const Arguments& args);
  static void answer(shell::Responder& responder, align::Differences&& found);
};

// The registry's entry: this command on the shared runner (command_runner.hpp).
extern const CommandEntry find_differences;

}  // namespace ornivo::host::commands
