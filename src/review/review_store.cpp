/*
 * Loads and stores one review file per key, sorting out what is on disk before touching it. Both
 * open and save go through look, which tells apart nothing, a readable review, a newer program's
 * file and a broken one, and each reacts in its own way. A broken file is renamed by set_aside; a
 * newer one stays in place. The store holds only its folder, so each call checks the disk afresh.
 */
#include "review/review_store.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/read_whole_file.hpp"

namespace ornivo::review {
namespace {

namespace fs = std::filesystem;

// What is under a key now.
enum class Found : std::uint8_t { kNothing, kReview, kNewer, kBroken };

struct Saved {
  Found found = Found::kNothing;
  std::optional<ReviewRecord> record;
};

Saved look(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as something that is there and
  // fails at the read below instead of passing for an empty place.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found) return {};
  std::vector<std::uint8_t> bytes;
  std::string reason;
  // An empty or unreadable file is as broken as a truncated one.
  if (!platform::read_whole_file(path.string(), bytes, reason)) return {Found::kBroken, {}};
  auto record =
      read_review(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  ReviewSource::kStored);
  if (record) return {Found::kReview, std::move(*record)};
  return {record.error() == ReadFailure::kNewer ? Found::kNewer : Found::kBroken, {}};
}

// Renames a broken file to "<name>.broken-<time>" beside it; the new name, or
// none when it could not be moved.
std::optional<std::string> set_aside(const fs::path& path) {
  // Taken once, so all attempts share one time and differ only in the number: the second name ends
  // in "-2", the last in "-100".
  const std::string stem =
      path.filename().string() + std::string(kBrokenSuffix) + utc_now("%Y%m%dT%H%M%S");
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    const fs::path target = path.parent_path() / name;
    std::error_code error;
    // Never over another set-aside file of the same second.
    if (fs::exists(fs::symlink_status(target, error))) continue;
    // A failed rename ends the search at once; only a name already taken leads to another attempt.
    fs::rename(path, target, error);
    if (error) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace

fs::path reviews_folder() {
  // XDG: a relative XDG_DATA_HOME is to be ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (data_home != nullptr && fs::path(data_home).is_absolute()) {
    base = data_home;
  } else if (const char* home = std::getenv("HOME");
             home != nullptr && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "ornivo" / "reviews";
}

fs::path ReviewStore::path_of(std::string_view key) const {
  return folder_ / (std::string(key) + ".json");
}

OpenedReview ReviewStore::open(std::string_view key) const {
  OpenedReview opened;
  if (folder_.empty()) return opened;
  const fs::path path = path_of(key);
  Saved saved = look(path);
  switch (saved.found) {
    case Found::kNothing:
      break;
    case Found::kReview:
      opened.record = std::move(saved.record);
      break;
    case Found::kNewer:
      opened.notice = std::string(kNewerReviewText) + "；本次复核不会保存";
      opened.saved = false;
      break;
    case Found::kBroken:
      // The review starts fresh whether or not the move works; save looks again and refuses if the
      // broken file still cannot be moved.
      if (const auto name = set_aside(path)) {
        opened.notice = std::string(kBrokenReviewText) + "，已另存为 " + *name + "，已开始新的复核";
      } else {
        opened.notice = std::string(kBrokenReviewText) + "，已开始新的复核";
      }
      break;
  }
  return opened;
}

std::expected<void, std::string> ReviewStore::save(std::string_view key,
                                                   ReviewRecord record) const {
  if (folder_.empty()) return std::unexpected(std::string("找不到保存复核记录的文件夹"));
  const fs::path path = path_of(key);
  // Looks again rather than relying on an earlier open, since the file may have changed in
  // between. This must come before the write, which would otherwise replace a newer or broken
  // file.
  switch (look(path).found) {
    case Found::kNewer:
      return std::unexpected(std::string(kNewerReviewText));
    case Found::kBroken:
      if (!set_aside(path)) return std::unexpected(std::string(kBrokenReviewText));
      break;
    case Found::kNothing:
    case Found::kReview:
      break;
  }
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return std::unexpected("无法保存复核记录: " + error.message());
  // The record came by value, so the stamp does not reach the caller's copy.
  record.saved_at = utc_now_iso();
  const std::string text = write_review(record);
  auto written = platform::write_file_atomically(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return std::unexpected("无法保存复核记录: " + written.error());
  return {};
}

}  // namespace ornivo::review
