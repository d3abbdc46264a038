#pragma once
// The documents the page has opened, each under an id the host made up. The
// page names a document by that id only: no text of the page ever becomes a
// path; the document's bytes came with open_document.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/document.hpp"

namespace ornivo::host {

// The answer to an id the host does not hold (closed, or never opened).
inline constexpr std::string_view kDocumentClosedText = "文档已关闭，请重新打开";

// Thread-safe: the commands run on a pool.
class OpenDocuments {
 public:
  // Two slots, each with its document and one it may be replacing: more than
  // this means the page lost track of some, and the oldest goes.
  static constexpr std::size_t kMaxOpen = 8;

  std::string add(document::Document document);
  std::optional<document::Document> find(std::string_view id) const;
  void close(std::string_view id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::deque<std::pair<std::string, document::Document>> open_;
};

// The window's one table.
OpenDocuments& open_documents();

}  // namespace ornivo::host
