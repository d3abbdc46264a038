/*
 * Compares two open documents pair by pair and counts the differences of each pair by kind. The
 * settings, the dpi and both documents are checked before the run is started, so a refused request
 * leaves no run behind. Each finished outcome goes to the run, for progress queries, and into the
 * vector that becomes the answer.
 */
#include "host/commands/compare_documents.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "document/document.hpp"
#include "host/command_runner.hpp"
#include "host/open_documents.hpp"
#include "platform/background_thread.hpp"
#include "text/utf8.hpp"

namespace ornivo::host::commands {
namespace {

align::CommandError failure(std::string_view text) {
  return align::CommandError{text::to_valid_utf8(text)};
}

// Renders, aligns when asked and searches one pair; its pages are let go on return.
void compare_pair(const document::Document& base, const document::Document& compare,
                  const CompareDocuments::Arguments& args,
                  const align::DifferenceSettings& settings, std::stop_token stop,
                  PageOutcome& outcome) {
  // A page number of 0 means that side has no page, and the outcome stays as it came. Page numbers
  // count from 1 but render counts from 0: page 3 is rendered as index 2.
  if (!outcome.base || !outcome.compare) return;
  auto base_page = base.render(outcome.base - 1, args.dpi, stop);
  if (!base_page) {
    outcome.failure = std::move(base_page.error().message);
    return;
  }
  auto compare_page = compare.render(outcome.compare - 1, args.dpi, stop);
  if (!compare_page) {
    outcome.failure = std::move(compare_page.error().message);
    return;
  }
  align::DecodedPair pair;
  pair.images = {std::move(base_page->image), std::move(compare_page->image)};
  pair.dpi = base_page->dpi;
  std::shared_ptr<const align::DecodedPair> searched;
  if (args.align) {
    auto aligned = align::align_pair(pair, stop);
    if (aligned) {
      searched = std::move(*aligned);
    } else {
      outcome.align_failure = std::move(aligned.error().message);
    }
  }
  // A stop may be why the alignment gave no result; going on would search the unaligned pair for
  // nothing.
  if (stop.stop_requested()) return;
  // The pair as rendered, when no alignment was asked for or it failed. It is moved from only
  // here, since align_pair needed it whole.
  if (!searched) searched = std::make_shared<const align::DecodedPair>(std::move(pair));
  auto prepared = align::prepare_search(*searched, {});
  if (!prepared) {
    outcome.failure = std::move(prepared.error().message);
    return;
  }
  // The search works from prepared alone, so this hold on the page images is dropped before it
  // starts.
  searched.reset();
  const auto found = prepared->search(settings);
  if (!found) {
    outcome.failure = found.error().message;
    return;
  }
  for (const align::DifferenceRegion& region : found->regions) {
    // The kind's enum value is the index, so counts needs a slot for every kind.
    ++outcome.counts[static_cast<std::size_t>(region.kind)];
  }
}

}  // namespace

std::expected<CompareDocuments::Outcomes, align::CommandError> CompareDocuments::run(
    const Arguments& args) {
  const align::DifferenceSettings settings{args.tolerance, args.group_distance, {}};
  if (const auto error = align::settings_error(settings)) return std::unexpected(failure(*error));
  if (const auto error = align::dpi_error(args.dpi)) return std::unexpected(failure(*error));
  const auto base = open_documents().find(args.base_id);
  const auto compare = open_documents().find(args.compare_id);
  if (!base || !compare) return std::unexpected(failure(kDocumentClosedText));
  Outcomes outcomes = page_pairs(base->page_count(), compare->page_count(), args.offset);
  const auto run = document_comparisons().start(args.run_id, outcomes.size());
  const std::stop_token stop = run->token();

  // Each thread takes the next pair when it is done with its own: at most one
  // pair's pages per thread are held, whatever the length of the documents.
  std::atomic<std::size_t> next{0};
  // The atomic counter gives each index to one thread, so the writes to outcomes[i] need no lock.
  // With 3 pairs and 2 threads, indexes 0 and 1 go first, whoever is done takes 2, and the values
  // 3 and 4 end both loops.
  const auto work = [&] {
    for (std::size_t i = next++; i < outcomes.size() && !stop.stop_requested(); i = next++) {
      PageOutcome outcome = outcomes[i];
      compare_pair(*base, *compare, args, settings, stop, outcome);
      // A pair cut short by a stop is neither reported nor stored.
      if (stop.stop_requested()) break;
      // Reported before the move below empties the outcome.
      run->finish(i, outcome);
      outcomes[i] = std::move(outcome);
    }
  };
  // Threads of its own, below the window's priority (the renderers they start
  // too): the window's threads get the processor first when they wake.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so no worker still
    // uses the captured locals once outcomes is read or returned.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        platform::lower_this_thread_priority();
        work();
      });
    }
  }
  if (stop.stop_requested()) return std::unexpected(failure(kComparisonCancelledText));
  return outcomes;
}

void CompareDocuments::answer(shell::Responder& responder, Outcomes&& outcomes) {
  std::string json = "{\"pages\":[";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (i) json += ',';
    json += page_outcome_json(outcomes[i]);
  }
  json += "]}";
  responder.resolve(std::move(json));
}

constinit const CommandEntry compare_documents = command_entry<CompareDocuments>();

}  // namespace ornivo::host::commands
