/*
 * Finds the saved review for the pair that a search left in the cache. The pair's stored digests
 * give the review key, the key opens the record in the reviews folder, and the answer joins these
 * with the image sizes.
 */
#include "host/commands/open_review.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "host/command_runner.hpp"
#include "host/difference_pair_cache.hpp"
#include "review/content_hash.hpp"

namespace ornivo::host::commands {

std::expected<OpenReview::Opened, align::CommandError> OpenReview::run(const Arguments& args) {
  const auto held = held_difference_pair().held(args.pair_key);
  // A pair can be held without digests, which hold() leaves empty by default; nothing would name
  // its review then, so it is answered as stale.
  if (!held || held->digests.base_sha256.empty()) {
    return std::unexpected(align::CommandError{std::string(kStalePairText)});
  }
  Opened opened;
  opened.base_sha256 = held->digests.base_sha256;
  opened.compare_sha256 = held->digests.compare_sha256;
  opened.base_size = held->pair->images.base.size();
  opened.compare_size = held->pair->images.compare.size();
  opened.review_key = review::review_key(opened.base_sha256, opened.compare_sha256);
  opened.review = review::ReviewStore(review::reviews_folder()).open(opened.review_key);
  return opened;
}

void OpenReview::answer(shell::Responder& responder, Opened&& opened) {
  using nlohmann::json;
  json out = {{"reviewKey", opened.review_key},
              {"base",
               {{"sha256", opened.base_sha256},
                {"width", opened.base_size.width},
                {"height", opened.base_size.height}}},
              {"compare",
               {{"sha256", opened.compare_sha256},
                {"width", opened.compare_size.width},
                {"height", opened.compare_size.height}}},
              {"review", nullptr}};
  // Parsed back from its text so that the record nests as an object, not as a quoted string.
  if (opened.review.record)
    out["review"] = json::parse(review::write_review(*opened.review.record));
  if (opened.review.notice) out["notice"] = *opened.review.notice;
  // Invalid UTF-8 becomes replacement characters here, where the default handler would throw.
  responder.resolve(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

constinit const CommandEntry open_review = command_entry<OpenReview>();

}  // namespace ornivo::host::commands
