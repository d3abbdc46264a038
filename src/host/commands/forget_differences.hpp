#pragma once
// `forget_differences`: lets go of the pair find_differences kept (a slot
// changed, or the marks were cleared); answered with null.

#include <array>
#include <expected>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct ForgetDifferences {
  static constexpr std::string_view kName = "forget_differences";

  struct Arguments {};
  static std::array<NamedField, 0> fields(Arguments&) { return {}; }

  struct Forgotten {};
  static std::expected<Forgotten, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Forgotten&&);
};

extern const CommandEntry forget_differences;

}  // namespace ornivo::host::commands
