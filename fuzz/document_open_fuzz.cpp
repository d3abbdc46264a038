// A document on any bytes: the page table the helper answers read back, and
// the bytes opened and their first page rendered at a low resolution through
// ornivo-render. Whatever the helper does with them (it may crash or be
// stopped), the caller gets a page or one of the document layer's texts and
// the helper's scratch folder is gone.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "align/find_differences.hpp"
#include "document/document.hpp"
#include "document/render_protocol.hpp"
#include "platform/decoding_start.hpp"

namespace {

namespace doc = ornivo::document;

bool is_document_text(std::string_view text) {
  for (const std::string_view known :
       {doc::kUnreadableDocument, doc::kEncryptedDocument, doc::kPageTooLarge, doc::kTooManyPages,
        doc::kRenderTimedOut, doc::kRenderFailed, doc::kNoSuchPage, doc::kNotEnoughMemoryForPage}) {
    if (text == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  ornivo::platform::prepare_decoding(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // What the helper prints is read as strictly as a file.
  doc::DocumentKind kind{};
  std::vector<doc::PageGeometry> pages;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (doc::protocol::parse_page_table(text, kind, pages)) {
    if (pages.empty() || pages.size() > std::size_t(doc::kMaxPages)) __builtin_trap();
    for (const auto& page : pages) {
      if (!(page.width > 0 && page.height > 0)) __builtin_trap();
    }
  }
  if (!doc::document_kind(bytes)) return 0;
  const doc::RenderLimits limits{std::chrono::seconds(10), std::chrono::seconds(10)};
  const doc::OpenResult document = doc::Document::open(bytes, {}, limits);
  if (!document) {
    if (!is_document_text(document.error().message)) __builtin_trap();
    return 0;
  }
  if (document->page_count() < 1) __builtin_trap();
  const doc::RenderResult page = document->render(0, 10, {}, limits);
  if (page) {
    if (page->image.type() != CV_8UC3 || page->image.size() != document->page_pixels(0, 10)) {
      __builtin_trap();
    }
  } else if (!is_document_text(page.error().message)) {
    __builtin_trap();
  }
  return 0;
}
