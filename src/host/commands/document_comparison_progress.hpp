#pragma once
// `document_comparison_progress`: how far the compare_documents run under
// `runId` has come, answered on the window's thread at once as
// {"done","total","pages":[...]}: the pair outcomes from `from` (from 0) up
// to the first pair not finished yet, a few hundred at most. A run not going
// (not started yet, or ended) answers null.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "host/argument_reader.hpp"
#include "host/command_registry.hpp"
#include "host/document_comparisons.hpp"

namespace ornivo::host::commands {

struct DocumentComparisonProgress {
  static constexpr std::string_view kName = "document_comparison_progress";
  // Only reads a few counters: never waits behind the comparison on the pool.
  static constexpr bool kAtOnce = true;

  struct Arguments {
    std::string run_id;
    int from = 0;
  };
  static std::array<NamedField, 2> fields(Arguments& args) {
    return {{{"runId", &args.run_id}, {"from", &args.from, false}}};
  }

  using Answer = std::optional<DocumentComparisons::Progress>;
  static std::expected<Answer, align::CommandError> run(const Arguments& args);
  static void answer(shell::Responder& responder, Answer&& progress);
};

extern const CommandEntry document_comparison_progress;

}  // namespace ornivo::host::commands
