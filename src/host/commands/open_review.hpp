#pragma once
// `open_review`: the saved review of the held pair (named by the pairKey
// find_differences answered), found by the SHA-256 of its two inputs; answers
// the review's key, the inputs' digests and sizes, the record or null, and a
// notice when the saved file was set aside or is a newer program's.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"
#include "review/review_store.hpp"

namespace ornivo::host::commands {

struct OpenReview {
  static constexpr std::string_view kName = "open_review";

  struct Arguments {
    std::string pair_key;
  };
  static std::array<NamedField, 1> fields(Arguments& args) {
    return {{{"pairKey", &args.pair_key}}};
  }

  struct Opened {
    std::string review_key;
    std::string base_sha256;
    std::string compare_sha256;
    cv::Size base_size;
    cv::Size compare_size;
    review::OpenedReview review;
  };
  static std::expected<Opened, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Opened&& opened);
};

extern const CommandEntry open_review;

}  // namespace ornivo::host::commands
