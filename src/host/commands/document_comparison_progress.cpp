/*
 * Looks up how far a comparison run has come and writes it as JSON, each outcome in the form
 * compare_documents uses for its final answer.
 */
#include "host/commands/document_comparison_progress.hpp"

#include <algorithm>

#include "host/command_runner.hpp"

namespace ornivo::host::commands {

std::expected<DocumentComparisonProgress::Answer, align::CommandError>
DocumentComparisonProgress::run(const Arguments& args) {
  // A negative start is raised to 0 before the cast, which would turn -1 into the largest size_t.
  return document_comparisons().progress(args.run_id,
                                         static_cast<std::size_t>(std::max(args.from, 0)));
}

void DocumentComparisonProgress::answer(shell::Responder& responder, Answer&& progress) {
  // No progress is an ordinary answer here, not a rejection.
  if (!progress) {
    responder.resolve("null");
    return;
  }
  std::string json = "{\"done\":" + std::to_string(progress->done) +
                     ",\"total\":" + std::to_string(progress->total) + ",\"pages\":[";
  for (std::size_t i = 0; i < progress->outcomes.size(); ++i) {
    if (i) json += ',';
    json += page_outcome_json(progress->outcomes[i]);
  }
  json += "]}";
  responder.resolve(std::move(json));
}

constinit const CommandEntry document_comparison_progress =
    command_entry<DocumentComparisonProgress>();

}  // namespace ornivo::host::commands
