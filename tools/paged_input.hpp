#pragma once
// An input of the command-line tools as pages: a document (a PDF, or a TIFF of
// more than one page) read through the document layer, or one image, which is
// a document of one page.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <vector>

#include "align/align_images.hpp"
#include "document/document.hpp"

namespace ornivo::tools {

class PagedInput {
 public:
  // A PDF that cannot be opened fails with the document layer's text; a TIFF
  // that cannot be opened as a document is taken as an image, as before.
  static std::expected<PagedInput, align::CommandError> open(std::vector<std::uint8_t> bytes);

  bool is_document() const { return document_.has_value(); }
  int page_count() const { return document_ ? document_->page_count() : 1; }
  // An image's own bytes (empty for a document).
  std::vector<std::uint8_t>& image_bytes() { return image_; }

  // Page `index` (from 0) as 8-bit BGR, flattened onto white: a document's
  // rendered at `dpi`; an image decoded as the engine does with the
  // resolution its file states, else `dpi`.
  document::RenderResult page(int index, double dpi, std::stop_token stop = {}) const;

 private:
  std::optional<document::Document> document_;
  std::vector<std::uint8_t> image_;
};

}  // namespace ornivo::tools
