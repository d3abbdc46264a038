/*
 * Closes the id in the table where compare_documents looks up its two documents, and answers null
 * for every id.
 */
#include "host/commands/close_document.hpp"

#include "host/command_runner.hpp"
#include "host/open_documents.hpp"

namespace ornivo::host::commands {

std::expected<CloseDocument::Closed, align::CommandError> CloseDocument::run(
    const Arguments& args) {
  open_documents().close(args.document_id);
  return Closed{};
}

void CloseDocument::answer(shell::Responder& responder, Closed&&) {
  responder.resolve("null");
}

constinit const CommandEntry close_document = command_entry<CloseDocument>();

}  // namespace ornivo::host::commands
