/*
 * Pairs the pages of two documents, writes a pair's outcome as JSON and tracks comparisons while
 * they run. start() lists an entry under the id and returns a Run; the work reports through
 * Run::finish() and watches Run::token(), while progress() and cancel() reach the same entry by
 * id. Table and Run share ownership of the entry, so a run replaced under its id can still record.
 * One mutex guards the table, the outcomes and the early cancels. A Run keeps a plain pointer to
 * its list, which must outlive it.
 */
#include "host/document_comparisons.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace ornivo::host {

// With 3 base pages, 4 compare pages and offset 1, p runs from 0 to 3 and gives (0,1), (1,2),
// (2,3), (3,4).
std::vector<PageOutcome> page_pairs(int base_pages, int compare_pages, int offset) {
  std::vector<PageOutcome> pairs;
  // Base page p beside compare page p + offset, over every p that names a page of either.
  const long long first = std::min<long long>(1, 1LL - offset);
  // Widened before subtracting, since an extreme offset would overflow int.
  const long long last =
      std::max<long long>(base_pages, static_cast<long long>(compare_pages) - offset);
  for (long long p = first; p <= last; ++p) {
    const long long c = p + offset;
    PageOutcome pair;
    pair.base = p >= 1 && p <= base_pages ? static_cast<int>(p) : 0;
    pair.compare = c >= 1 && c <= compare_pages ? static_cast<int>(c) : 0;
    // A large offset leaves a gap where neither document has a page: 2 and 2 pages at offset 5
    // skip p = -2 to 0.
    if (pair.base || pair.compare) pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::string page_outcome_json(const PageOutcome& outcome) {
  const auto page = [](int number) { return number ? nlohmann::json(number) : nlohmann::json(); };
  nlohmann::json record{{"base", page(outcome.base)},
                        {"compare", page(outcome.compare)},
                        {"counts",
                         {{"removed", outcome.counts[0]},
                          {"added", outcome.counts[1]},
                          {"changed", outcome.counts[2]}}}};
  if (!outcome.failure.empty()) record["failure"] = outcome.failure;
  if (!outcome.align_failure.empty()) record["alignFailure"] = outcome.align_failure;
  // dump() throws on text that is not valid UTF-8, so both failure texts must be.
  return record.dump();
}

DocumentComparisons::Run::Run(DocumentComparisons* owner, std::string id,
                              std::shared_ptr<Entry> entry)
    : owner_(owner),
      id_(std::move(id)),
      entry_(std::move(entry)),
      stop_(entry_->stop.get_token()) {}

DocumentComparisons::Run::~Run() {
  const std::lock_guard lock(owner_->mutex_);
  const auto it = owner_->running_.find(id_);
  // A later start() may have put another entry under this id; comparing the pointers leaves that
  // newer run listed.
  if (it != owner_->running_.end() && it->second == entry_) owner_->running_.erase(it);
}

void DocumentComparisons::Run::finish(std::size_t index, PageOutcome outcome) {
  const std::lock_guard lock(owner_->mutex_);
  // at() throws on an index past the pair count. Each index must be finished once, because done
  // goes up on every call.
  entry_->outcomes.at(index) = std::move(outcome);
  ++entry_->done;
}

std::unique_ptr<DocumentComparisons::Run> DocumentComparisons::start(std::string id,
                                                                     std::size_t pairs) {
  auto entry = std::make_shared<Entry>();
  entry->outcomes.resize(pairs);
  const std::lock_guard lock(mutex_);
  const auto early = std::ranges::find(early_cancels_, id);
  if (early != early_cancels_.end()) {
    early_cancels_.erase(early);
    entry->stop.request_stop();
  }
  // A run with an empty id is left out of the table, so progress() cannot find it.
  if (!id.empty()) running_[id] = entry;
  return std::unique_ptr<Run>(new Run(this, std::move(id), std::move(entry)));
}

void DocumentComparisons::cancel(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  if (it != running_.end()) {
    it->second->stop.request_stop();
    return;
  }
  early_cancels_.emplace_back(id);
  if (early_cancels_.size() > kEarlyCancels) early_cancels_.pop_front();
}

std::optional<DocumentComparisons::Progress> DocumentComparisons::progress(std::string_view id,
                                                                           std::size_t from) const {
  const std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  if (it == running_.end()) return std::nullopt;
  const Entry& entry = *it->second;
  Progress progress{entry.done, entry.outcomes.size(), {}};
  const std::size_t end = std::min(entry.outcomes.size(), from + kMaxOutcomesPerAnswer);
  // Stops at the first gap to keep the answer contiguous: with pairs 0, 1 and 3 finished, from 0
  // yields two outcomes while done says 3, and the next call can ask from 2.
  for (std::size_t i = from; i < end && entry.outcomes[i]; ++i) {
    progress.outcomes.push_back(*entry.outcomes[i]);
  }
  return progress;
}

DocumentComparisons& document_comparisons() {
  static DocumentComparisons list;
  return list;
}

}  // namespace ornivo::host
