/*
 * Lists running alignments so that a cancel by id reaches their stop sources. start() returns a
 * Run whose destructor takes its entry out again; a list is used because the iterator a Run holds
 * stays valid while other entries come and go. Runs may share an id.
 */
#include "host/running_alignments.hpp"

#include <algorithm>
#include <utility>

namespace ornivo::host {

// Clearing the other's owner keeps its destructor from erasing the same entry a second time.
RunningAlignments::Run::Run(Run&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      entry_(other.entry_),
      token_(std::move(other.token_)) {}

RunningAlignments::Run::~Run() {
  if (owner_) owner_->finish(entry_);
}

RunningAlignments::Run RunningAlignments::start(std::string id) {
  // This Run has no owner to report to, and its token can never be stopped.
  if (id.empty()) return Run();
  const std::lock_guard lock(mutex_);
  auto entry = running_.insert(running_.end(), Entry{std::move(id), std::stop_source()});
  if (auto early = std::ranges::find(early_cancels_, entry->id); early != early_cancels_.end()) {
    // An early cancel is used up by the first run it stops; a later run under that id starts
    // normally.
    early_cancels_.erase(early);
    entry->source.request_stop();
  }
  return Run(this, entry, entry->source.get_token());
}

void RunningAlignments::cancel(std::string_view id) {
  if (id.empty()) return;
  const std::lock_guard lock(mutex_);
  bool found = false;
  for (Entry& entry : running_) {
    if (entry.id != id) continue;
    entry.source.request_stop();
    found = true;
  }
  if (found) return;
  // Also a cancel that came after its run ended: kept only until it is pushed out.
  if (early_cancels_.size() == kEarlyCancels) early_cancels_.pop_front();
  early_cancels_.emplace_back(id);
}

std::size_t RunningAlignments::running() const {
  const std::lock_guard lock(mutex_);
  return running_.size();
}

void RunningAlignments::finish(std::list<Entry>::iterator entry) {
  const std::lock_guard lock(mutex_);
  running_.erase(entry);
}

RunningAlignments& running_alignments() {
  static RunningAlignments alignments;
  return alignments;
}

}  // namespace ornivo::host
