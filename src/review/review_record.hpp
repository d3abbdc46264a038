#pragma once
// The saved review of a pair (format "ornivo-review", version 1): the two
// inputs, the search's settings and every region with its state and comment,
// read and written as JSON. A file from a newer program is refused, never
// misread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "align/find_differences.hpp"

namespace ornivo::review {

inline constexpr std::string_view kReviewFormat = "ornivo-review";
inline constexpr int kReviewVersion = 1;
inline constexpr std::size_t kMaxCommentLength = 500;  // characters

inline constexpr std::string_view kNewerReviewText = "复核记录来自较新版本的 Ornivo，无法读取";
inline constexpr std::string_view kBrokenReviewText = "复核记录已损坏";
inline constexpr std::string_view kInvalidReviewText = "复核记录无效";

// open (未核对), checked (已核对), fix (需修改).
enum class ReviewState : std::uint8_t { kOpen, kChecked, kFix };
std::string_view state_name(ReviewState state);

// One input as the review names it: the file name only, the size in pixels,
// SHA-256 of its bytes and, for a page of a document, which page of how many.
struct ReviewInput {
  std::string name;
  int width = 0;
  int height = 0;
  std::string sha256;
  std::optional<int> page;
  std::optional<int> pages;
};

struct ReviewSettings {
  int tolerance = align::DifferenceSettings{}.tolerance;
  std::optional<int> group_distance;
  std::vector<align::IgnoreRect> ignore;
  double x = 0;
  double y = 0;
  double scale_percent = 100;
  bool aligned = false;  // the compare slot held an aligned image

  align::Placement placement() const { return {x, y, scale_percent / 100}; }
};

struct ReviewedRegion {
  align::DifferenceRegion region;
  ReviewState state = ReviewState::kOpen;
  std::string comment;
  std::optional<int> page;
};

struct ReviewRecord {
  std::string saved_at;  // UTC, ISO 8601; the host's when it saves
  ReviewInput base;
  ReviewInput compare;
  ReviewSettings settings;
  std::vector<ReviewedRegion> regions;
};

enum class ReadFailure : std::uint8_t {
  kNewer,   // a newer program wrote it: left alone
  kBroken,  // not a review of any version we know
};

// Where the text comes from: a stored file must say what it is (format and
// version); the page sends a record without them and without savedAt, which
// the host sets.
enum class ReviewSource : std::uint8_t { kStored, kFromPage };

std::expected<ReviewRecord, ReadFailure> read_review(std::string_view json, ReviewSource source);

// The record as the file holds it, format and version first.
std::string write_review(const ReviewRecord& record);

// One line of at most kMaxCommentLength characters: line breaks and tabs
// become spaces, the rest is cut off.
std::string tidy_comment(std::string_view comment);

// Now, in UTC, as strftime writes `pattern`.
std::string utc_now(const char* pattern);
// Now, in UTC: "2026-12-17T23:00:00Z".
std::string utc_now_iso();

}  // namespace ornivo::review
