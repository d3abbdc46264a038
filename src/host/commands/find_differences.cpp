#include "host/commands/find_differences.hpp"

#include <memory>
#include <utility>

#include "host/answer_json.hpp"
#include "host/command_runner.hpp"
#include "host/difference_pair_cache.hpp"
#include "review/content_hash.hpp"
#include "text/utf8.hpp"

namespace ornivo::host::commands {

std::optional<align::CommandError> search_arguments_error(const SearchArguments& args) {
  auto error = align::settings_error(args.settings());
  if (!error) error = align::placement_error(args.placement());
  if (!error) return std::nullopt;
  return align::CommandError{text::to_valid_utf8(*error)};
}

void answer_found(shell::Responder& responder, FoundDifferences&& found) {
  responder.resolve(difference_record(found.found, found.pair_key));
}

FoundResult FindDifferences::run(const Arguments& args) {
  if (auto error = search_arguments_error(args)) return std::unexpected(std::move(*error));
  const std::optional<double> dpi = args.given_dpi();
  if (const auto error = dpi ? align::dpi_error(*dpi) : std::nullopt) {
    return std::unexpected(align::CommandError{text::to_valid_utf8(*error)});
  }
  DifferencePairCache& cache = held_difference_pair();
  std::string key = pair_key(args.base, args.compare, dpi);
  // The same images again (a search repeated, or after a refine fell back)
  // are not decoded again.
  auto pair = cache.find(key);
  if (!pair) {
    cache.release_unless(key);
    auto decoded = align::decode_pair(args.base, args.compare);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    pair = std::move(*decoded);
    if (dpi && *dpi != pair->dpi) {
      // A copy of the pair's headers: the pixels are shared, not copied.
      auto restated = std::make_shared<align::DecodedPair>(*pair);
      restated->dpi = *dpi;
      pair = std::move(restated);
    }
    // What names the pair's review: computed here, while the bytes are at hand.
    cache.hold(key, pair, {review::sha256_hex(args.base), review::sha256_hex(args.compare)});
  }
  auto found = cache.search(key, pair, args.placement(), args.settings());
  if (!found) return std::unexpected(std::move(found.error()));
  return FoundDifferences{std::move(*found), std::move(key)};
}

constinit const CommandEntry find_differences = command_entry<FindDifferences>();

}  // namespace ornivo::host::commands
