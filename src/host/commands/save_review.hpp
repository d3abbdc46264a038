#pragma once
// `save_review`: the page's review of a pair (the record as JSON text, without
// format, version and savedAt, which the host sets) written atomically under
// its reviewKey; answers null. A record a reader would refuse fails with
// "复核记录无效"; a newer program's file there is never replaced.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"

namespace ornivo::host::commands {

struct SaveReview {
  static constexpr std::string_view kName = "save_review";

  struct Arguments {
    std::string review_key;
    std::string review;
  };
  static std::array<NamedField, 2> fields(Arguments& args) {
    return {{{"reviewKey", &args.review_key}, {"review", &args.review}}};
  }
  // The key names a file: 64 hex digits and nothing else.
  static std::optional<std::string> arguments_error(const Arguments& args);

  struct Saved {};
  static std::expected<Saved, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Saved&&);
};

extern const CommandEntry save_review;

}  // namespace ornivo::host::commands
