#pragma once
// The whole-document comparisons running now, each under the id the page
// gave it: what each page pair came to so far, for the page's progress, and
// the stop that cancel_document_comparison requests.

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ornivo::host {

// The answer of a comparison the page cancelled.
inline constexpr std::string_view kComparisonCancelledText = "已取消比较";

// One page pair's outcome. A page number is from 1; 0 where the pair has no
// such page (the other document's page has no partner).
struct PageOutcome {
  int base = 0;
  int compare = 0;
  // Regions per kind: removed, added, changed (align::DifferenceKind's order).
  std::array<int, 3> counts{};
  // Why the pair could not be compared; empty when it was (or has no partner).
  std::string failure;
  // Why the alignment asked for failed; the pair was then compared as placed.
  std::string align_failure;
};

// The page pairs of two documents of `base_pages` and `compare_pages` pages
// when compare page p + offset stands beside base page p: every page of
// either once, in base order, pages without a partner included.
std::vector<PageOutcome> page_pairs(int base_pages, int compare_pages, int offset);

// {"base","compare"(null when 0),"counts":{removed,added,changed}[,"failure"][,"alignFailure"]}
std::string page_outcome_json(const PageOutcome& outcome);

// Thread-safe. A cancel may come before its run has started; its id is then
// kept (the last kEarlyCancels of them) and that run starts stopped.
class DocumentComparisons {
  struct Entry {
    std::stop_source stop;
    std::vector<std::optional<PageOutcome>> outcomes;
    std::size_t done = 0;
  };

 public:
  static constexpr std::size_t kEarlyCancels = 16;
  // Keeps each progress answer small, however many pages finished since.
  static constexpr std::size_t kMaxOutcomesPerAnswer = 200;

  class Run {
   public:
    Run(Run&&) = delete;
    ~Run();
    std::stop_token token() const { return stop_; }
    // Records the outcome of pair `index` (from 0).
    void finish(std::size_t index, PageOutcome outcome);

   private:
    friend class DocumentComparisons;
    Run(DocumentComparisons* owner, std::string id, std::shared_ptr<Entry> entry);
    DocumentComparisons* owner_;
    std::string id_;
    std::shared_ptr<Entry> entry_;
    std::stop_token stop_;
  };

  // `pairs` outcomes to come. An id already running is replaced in the list
  // (the earlier run goes on to its end unseen).
  std::unique_ptr<Run> start(std::string id, std::size_t pairs);
  void cancel(std::string_view id);

  struct Progress {
    std::size_t done = 0;
    std::size_t total = 0;
    // The outcomes from `from` up to the first pair not finished yet (at
    // most kMaxOutcomesPerAnswer).
    std::vector<PageOutcome> outcomes;
  };
  // Nothing when no run of that id is going (not started yet, or ended).
  std::optional<Progress> progress(std::string_view id, std::size_t from) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> running_;
  std::deque<std::string> early_cancels_;
};

// The window's one list.
DocumentComparisons& document_comparisons();

}  // namespace ornivo::host
