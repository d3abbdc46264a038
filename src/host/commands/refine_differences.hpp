#pragma once
// `refine_differences`: the search of find_differences again on the pair it
// kept, named by its pairKey, with new settings (a tolerance, ignore
// rectangles, a placement): no images are sent or decoded. When the pair is no
// longer held it fails with kStalePairText, and the page searches in full.

#include <array>
#include <string>
#include <string_view>

#include "host/commands/find_differences.hpp"

namespace ornivo::host::commands {

struct RefineDifferences {
  static constexpr std::string_view kName = "refine_differences";

  struct Arguments : SearchArguments {
    std::string pair_key;
  };
  static std::array<NamedField, 7> fields(Arguments& args) {
    const auto rest = args.SearchArguments::fields();
    return {{{"pairKey", &args.pair_key}, rest[0], rest[1], rest[2], rest[3], rest[4], rest[5]}};
  }

  static FoundResult run(const Arguments& args);
  static void answer(shell::Responder& responder, FoundDifferences&& found) {
    answer_found(responder, std::move(found));
  }
};

extern const CommandEntry refine_differences;

}  // namespace ornivo::host::commands
