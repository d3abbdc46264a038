#pragma once
// The alignments running now, each under the id the page gave it, so that
// cancel_alignment can stop one at its next stage.

#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace ornivo::host {

// Thread-safe: the commands run on a pool. A cancel may come before its run
// has read its arguments; its id is then kept (the last kEarlyCancels of
// them) and that run starts stopped.
class RunningAlignments {
  struct Entry {
    std::string id;
    std::stop_source source;
  };

 public:
  static constexpr std::size_t kEarlyCancels = 16;

  // One run's place in the list, given up when it ends. A run without an id
  // cannot be cancelled.
  class Run {
   public:
    Run() = default;
    Run(Run&& other) noexcept;
    Run& operator=(Run&&) = delete;
    ~Run();
    std::stop_token token() const { return token_; }

   private:
    friend class RunningAlignments;
    Run(RunningAlignments* owner, std::list<Entry>::iterator entry, std::stop_token token)
        : owner_(owner), entry_(entry), token_(std::move(token)) {}
    RunningAlignments* owner_ = nullptr;
    std::list<Entry>::iterator entry_;
    std::stop_token token_;
  };

  Run start(std::string id);
  // Stops every running alignment under `id`, or the next to start under it.
  void cancel(std::string_view id);
  std::size_t running() const;

 private:
  void finish(std::list<Entry>::iterator entry);

  mutable std::mutex mutex_;
  std::list<Entry> running_;
  std::deque<std::string> early_cancels_;
};

// The window's one list.
RunningAlignments& running_alignments();

}  // namespace ornivo::host
