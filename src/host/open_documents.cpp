/*
 * Keeps a bounded table of documents in order of arrival behind one mutex. Ids count up and are
 * not reused, so a stale id cannot reach a newer document.
 */
#include "host/open_documents.hpp"

#include <algorithm>

namespace ornivo::host {

std::string OpenDocuments::add(document::Document document) {
  std::optional<document::Document> dropped;  // let go outside the lock
  const std::lock_guard lock(mutex_);
  std::string id = "doc-" + std::to_string(next_++);
  open_.emplace_back(id, std::move(document));
  // With doc-1 to doc-8 open, adding doc-9 drops doc-1.
  if (open_.size() > kMaxOpen) {
    dropped = std::move(open_.front().second);
    open_.pop_front();
  }
  return id;
}

std::optional<document::Document> OpenDocuments::find(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(open_, id, [](const auto& entry) { return entry.first; });
  if (it == open_.end()) return std::nullopt;
  // Returns a copy, so the caller still has a document after close() or add() removes the entry.
  return it->second;
}

void OpenDocuments::close(std::string_view id) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  std::optional<document::Document> dropped;
  const std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(open_, id, [](const auto& entry) { return entry.first; });
  if (it == open_.end()) return;
  dropped = std::move(it->second);
  open_.erase(it);
}

std::size_t OpenDocuments::size() const {
  const std::lock_guard lock(mutex_);
  return open_.size();
}

OpenDocuments& open_documents() {
  static OpenDocuments table;
  return table;
}

}  // namespace ornivo::host
