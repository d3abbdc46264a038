#pragma once
// What the document layer and ornivo-render agree on: exit statuses, the
// signature of a PDF and the page table.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "document/document.hpp"

namespace ornivo::document::protocol {

inline constexpr int kDone = 0;
inline constexpr int kUsage = 2;
inline constexpr int kUnreadable = 3;
inline constexpr int kEncrypted = 4;
inline constexpr int kTooManyPages = 5;
inline constexpr int kNoSuchPage = 6;
inline constexpr int kPageTooLarge = 7;
inline constexpr int kOutOfMemory = 8;

// "%PDF-" within the first 1024 bytes, as PDF readers accept it.
inline bool looks_like_pdf(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kMark = "%PDF-";
  const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 1024));
  return std::search(head.begin(), head.end(), kMark.begin(), kMark.end()) != head.end();
}

// Reads what `ornivo-render info` prints: "pdf N" or "tiff N", then a line
// per page. False for anything else (nothing more, nothing less, no page
// without an area, at most kMaxPages).
bool parse_page_table(std::string_view text, DocumentKind& kind, std::vector<PageGeometry>& pages);

}  // namespace ornivo::document::protocol
