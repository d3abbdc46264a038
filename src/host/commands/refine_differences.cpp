/*
 * Repeats a search on the pair already in the cache, with new settings and without decoding; the
 * key goes back unchanged, so refinements can follow one another.
 */
#include "host/commands/refine_differences.hpp"

#include <utility>

#include "host/command_runner.hpp"
#include "host/difference_pair_cache.hpp"

namespace ornivo::host::commands {

FoundResult RefineDifferences::run(const Arguments& args) {
  if (auto error = search_arguments_error(args)) return std::unexpected(std::move(*error));
  DifferencePairCache& cache = held_difference_pair();
  // This shared pointer keeps the pair alive if another command replaces it during the search.
  const auto pair = cache.find(args.pair_key);
  if (!pair) return std::unexpected(align::CommandError{std::string(kStalePairText)});
  auto found = cache.search(args.pair_key, pair, args.placement(), args.settings());
  if (!found) return std::unexpected(std::move(found.error()));
  return FoundDifferences{std::move(*found), args.pair_key};
}

constinit const CommandEntry refine_differences = command_entry<RefineDifferences>();

}  // namespace ornivo::host::commands
