/*
 * Parses the page's review text, then hands the record to the store under the review key; a
 * refusal at either step comes back as the command's error, success as null.
 */
#include "host/commands/save_review.hpp"

#include <utility>

#include "host/command_runner.hpp"
#include "review/content_hash.hpp"
#include "review/review_store.hpp"

namespace ornivo::host::commands {

std::optional<std::string> SaveReview::arguments_error(const Arguments& args) {
  if (review::is_sha256_hex(args.review_key)) return std::nullopt;
  return "invalid args `reviewKey` for command `save_review`: expected 64 lower-case hex digits";
}

std::expected<SaveReview::Saved, align::CommandError> SaveReview::run(const Arguments& args) {
  // Parsed before the store is touched, so a refused record leaves an earlier saved review as it
  // was.
  auto record = review::read_review(args.review, review::ReviewSource::kFromPage);
  if (!record) return std::unexpected(align::CommandError{std::string(review::kInvalidReviewText)});
  auto saved =
      review::ReviewStore(review::reviews_folder()).save(args.review_key, std::move(*record));
  if (!saved) return std::unexpected(align::CommandError{std::move(saved.error())});
  return Saved{};
}

void SaveReview::answer(shell::Responder& responder, Saved&&) {
  responder.resolve("null");
}

constinit const CommandEntry save_review = command_entry<SaveReview>();

}  // namespace ornivo::host::commands
