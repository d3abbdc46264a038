/*
 * Sorts input bytes into a document or a single image, then serves either one through page().
 * After a successful open, document_ decides the route: when set, it renders; otherwise image_
 * holds the bytes, which are decoded again on each call.
 */
#include "paged_input.hpp"

#include <utility>

#include "align/image_resolution.hpp"
#include "decode_for_alignment.hpp"

namespace ornivo::tools {

std::expected<PagedInput, align::CommandError> PagedInput::open(std::vector<std::uint8_t> bytes) {
  PagedInput input;
  const auto kind = document::document_kind(bytes);
  if (kind) {
    document::OpenResult opened = document::Document::open(bytes);
    if (opened && (*kind == document::DocumentKind::kPdf || opened->page_count() > 1)) {
      input.document_ = std::move(*opened);
      return input;
    }
    if (!opened && *kind == document::DocumentKind::kPdf) {
      return std::unexpected(std::move(opened.error()));
    }
  }
  // Reached by unrecognised bytes, one-page files that are not PDFs, and non-PDF files that failed
  // to open.
  input.image_ = std::move(bytes);
  return input;
}

document::RenderResult PagedInput::page(int index, double dpi, std::stop_token stop) const {
  if (document_) return document_->render(index, dpi, stop);
  if (index != 0) return std::unexpected(align::CommandError{std::string(document::kNoSuchPage)});
  try {
    document::RenderedPage page;
    page.image = decode_for_alignment(image_);
    if (page.image.empty()) {
      return std::unexpected(align::CommandError{std::string(align::kUndecodableImage)});
    }
    page.dpi = align::declared_dpi(image_).value_or(dpi);
    return page;
  } catch (...) {
    // Decoding exceptions become an error result, like the other failures here.
    return std::unexpected(align::CommandError{align::current_failure_text()});
  }
}

}  // namespace ornivo::tools
