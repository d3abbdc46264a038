#pragma once
// Where reviews are kept: one file per pair in the user's data folder,
// $XDG_DATA_HOME/ornivo/reviews/<review key>.json ($XDG_DATA_HOME defaulting
// to ~/.local/share), written atomically. A file that is not a review is set
// aside beside it, never deleted; one from a newer program is left alone and
// never overwritten.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "review/review_record.hpp"

namespace ornivo::review {

// The folder of the reviews from the environment; empty when neither
// XDG_DATA_HOME nor HOME names an absolute folder.
std::filesystem::path reviews_folder();

// Set-aside files are named "<file name>.broken-<UTC yyyymmddThhmmss>".
inline constexpr std::string_view kBrokenSuffix = ".broken-";

struct OpenedReview {
  std::optional<ReviewRecord> record;  // none: a fresh review
  // For the user, when the saved file could not be taken: set aside, or newer.
  std::optional<std::string> notice;
  // False when a newer program's file is there: this review is not saved.
  bool saved = true;
};

class ReviewStore {
 public:
  explicit ReviewStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path path_of(std::string_view key) const;

  // The review saved under `key` (is_sha256_hex). Never throws.
  OpenedReview open(std::string_view key) const;

  // Writes `record` under `key`, stamped with the time now; refuses with
  // kNewerReviewText to replace a newer program's file, and sets a broken
  // file aside first. The failure is the text for the user.
  std::expected<void, std::string> save(std::string_view key, ReviewRecord record) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace ornivo::review
