/*
 * Hands the run id to the same table in which compare_documents starts its runs, which is how the
 * two commands meet; the answer is null for every id.
 */
#include "host/commands/cancel_document_comparison.hpp"

#include "host/command_runner.hpp"
#include "host/document_comparisons.hpp"

namespace ornivo::host::commands {

std::expected<CancelDocumentComparison::Cancelled, align::CommandError>
CancelDocumentComparison::run(const Arguments& args) {
  document_comparisons().cancel(args.run_id);
  return Cancelled{};
}

void CancelDocumentComparison::answer(shell::Responder& responder, Cancelled&&) {
  responder.resolve("null");
}

constinit const CommandEntry cancel_document_comparison = command_entry<CancelDocumentComparison>();

}  // namespace ornivo::host::commands
