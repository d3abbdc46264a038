/*
 * Recognises a document's kind from its bytes, opens it through the document layer and puts it in
 * the shared store, whose new id the answer carries for later page renders.
 */
#include "host/commands/open_document.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "document/document.hpp"
#include "host/command_runner.hpp"
#include "host/open_documents.hpp"

namespace ornivo::host::commands {

std::expected<OpenDocument::Opened, align::CommandError> OpenDocument::run(const Arguments& args) {
  const auto kind = document::document_kind(args.bytes);
  if (!kind)
    return std::unexpected(align::CommandError{std::string(document::kUnreadableDocument)});
  auto opened = document::Document::open(args.bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Counted before the document is moved into the store, since the moved-from object must not be
  // asked any more.
  const int pages = opened->page_count();
  return Opened{open_documents().add(std::move(*opened)),
                *kind == document::DocumentKind::kPdf ? "pdf" : "tiff", pages};
}

void OpenDocument::answer(shell::Responder& responder, Opened&& opened) {
  responder.resolve(nlohmann::json{
      {"documentId", opened.id}, {"kind", opened.kind}, {"pageCount", opened.page_count}}
                        .dump());
}

constinit const CommandEntry open_document = command_entry<OpenDocument>();

}  // namespace ornivo::host::commands
