/*
 * Turns a review into JSON text and back. Reading is strict: the small readers below return false
 * on a missing required member, a wrong type or a value out of range, and any one of these fails
 * the whole document, so a caller gets a complete record or none. Stored documents must also pass
 * a check of format and version before their content is read. Writing puts out the members the
 * readers look for, so a change on one side needs its match on the other.
 */
#include "review/review_record.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "review/content_hash.hpp"
#include "text/utf8.hpp"

namespace ornivo::review {
namespace {

using nlohmann::json;

// The position is the value of ReviewState. state_name looks names up by it and read_region casts
// the position back, so the order must follow the enum.
constexpr std::string_view kStateNames[] = {"open", "checked", "fix"};

// The library keeps non-negative integers as unsigned and also reports them as integers, so the
// unsigned case comes first; there, a value above the signed maximum is refused before the cast
// could turn it negative. Fractions such as 1.5, and 1.0 as well, are not whole numbers here.
std::optional<std::int64_t> whole(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A whole number within [low, high] into `out`.
bool read_int(const json& object, const char* key, int low, int high, int& out) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  const auto number = whole(*found);
  // The range is checked on the 64-bit value, before narrowing to int could change it.
  if (!number || *number < low || *number > high) return false;
  out = static_cast<int>(*number);
  return true;
}

// An absent member succeeds and leaves `out` alone; one that is present must be valid, so null
// fails.
bool read_optional_int(const json& object, const char* key, int low, int high,
                       std::optional<int>& out) {
  if (!object.contains(key)) return true;
  int value = 0;
  if (!read_int(object, key, low, high, value)) return false;
  out = value;
  return true;
}

bool read_number(const json& object, const char* key, double& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return false;
  out = found->get<double>();
  return std::isfinite(out);
}

bool read_string(const json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

constexpr int kMaxCoordinate = 1 << 30;

// The digest must have the exact form sha256_hex writes, while a name with invalid UTF-8 is
// repaired rather than refused.
bool read_input(const json& object, ReviewInput& input) {
  if (!object.is_object()) return false;
  if (!read_string(object, "name", input.name) || !read_string(object, "sha256", input.sha256) ||
      !is_sha256_hex(input.sha256)) {
    return false;
  }
  input.name = text::to_valid_utf8(input.name);
  return read_int(object, "width", 1, kMaxCoordinate, input.width) &&
         read_int(object, "height", 1, kMaxCoordinate, input.height) &&
         read_optional_int(object, "page", 1, kMaxCoordinate, input.page) &&
         read_optional_int(object, "pages", 1, kMaxCoordinate, input.pages);
}

// The origin may be negative, but a width or height of 0 fails.
bool read_rect(const json& object, int& x, int& y, int& width, int& height) {
  return object.is_object() && read_int(object, "x", -kMaxCoordinate, kMaxCoordinate, x) &&
         read_int(object, "y", -kMaxCoordinate, kMaxCoordinate, y) &&
         read_int(object, "width", 1, kMaxCoordinate, width) &&
         read_int(object, "height", 1, kMaxCoordinate, height);
}

// The tolerance is required. The other members may be missing and then keep the values `settings`
// came with.
bool read_settings(const json& object, ReviewSettings& settings) {
  if (!object.is_object()) return false;
  if (!read_int(object, "tolerance", 0, align::kMaxTolerance, settings.tolerance) ||
      !read_optional_int(object, "groupDistance", 0, align::kMaxGroupDistance,
                         settings.group_distance)) {
    return false;
  }
  if (const auto ignore = object.find("ignore"); ignore != object.end()) {
    // The count is checked before any entry is added, so an oversized list costs no further memory
    // here.
    if (!ignore->is_array() || ignore->size() > align::kMaxIgnoreRects) return false;
    for (const json& item : *ignore) {
      align::IgnoreRect& rect = settings.ignore.emplace_back();
      if (!read_rect(item, rect.x, rect.y, rect.width, rect.height)) return false;
    }
  }
  // A placement that is present needs all three numbers. The order of the tests matters:
  // placement_error judges the combined placement, so it runs after x, y and scale have been read
  // into `settings`.
  if (const auto placement = object.find("placement"); placement != object.end()) {
    if (!placement->is_object() || !read_number(*placement, "x", settings.x) ||
        !read_number(*placement, "y", settings.y) ||
        !read_number(*placement, "scale", settings.scale_percent) ||
        align::placement_error(settings.placement())) {
      return false;
    }
  }
  if (const auto aligned = object.find("aligned"); aligned != object.end()) {
    if (!aligned->is_boolean()) return false;
    settings.aligned = aligned->get<bool>();
  }
  return true;
}

bool read_region(const json& object, ReviewedRegion& reviewed) {
  align::DifferenceRegion& region = reviewed.region;
  if (!read_rect(object, region.x, region.y, region.width, region.height)) return false;
  // A missing count becomes null, which whole() refuses. value() needs an object, and read_rect
  // has already made sure of that.
  const auto pixels = whole(object.value("pixels", json()));
  if (!pixels || *pixels < 0) return false;
  region.pixels = static_cast<std::uint64_t>(*pixels);
  std::string name;
  if (!read_string(object, "kind", name)) return false;
  if (name == "removed") {
    region.kind = align::DifferenceKind::kRemoved;
  } else if (name == "added") {
    region.kind = align::DifferenceKind::kAdded;
  } else if (name == "changed") {
    region.kind = align::DifferenceKind::kChanged;
  } else {
    return false;
  }
  if (!read_string(object, "state", name)) return false;
  bool known = false;
  for (std::size_t i = 0; i < std::size(kStateNames); ++i) {
    if (name == kStateNames[i]) {
      reviewed.state = static_cast<ReviewState>(i);
      known = true;
    }
  }
  if (!known) return false;
  if (object.contains("comment")) {
    if (!read_string(object, "comment", reviewed.comment)) return false;
    // A comment that is too long is shortened, not treated as a broken file.
    reviewed.comment = tidy_comment(reviewed.comment);
  }
  return read_optional_int(object, "page", 1, kMaxCoordinate, reviewed.page);
}

// Unset page numbers are left out instead of written as null, which read_optional_int would
// refuse.
json input_json(const ReviewInput& input) {
  json out = {{"name", input.name},
              {"width", input.width},
              {"height", input.height},
              {"sha256", input.sha256}};
  if (input.page) out["page"] = *input.page;
  if (input.pages) out["pages"] = *input.pages;
  return out;
}

}  // namespace

std::string_view state_name(ReviewState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::expected<ReviewRecord, ReadFailure> read_review(std::string_view text, ReviewSource source) {
  // With exceptions turned off, a syntax error yields a discarded value, which is tested next.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(ReadFailure::kBroken);
  }
  if (source == ReviewSource::kStored) {
    if (document.value("format", json()) != std::string(kReviewFormat)) {
      return std::unexpected(ReadFailure::kBroken);
    }
    const auto version = whole(document.value("version", json()));
    if (!version || *version < 1) return std::unexpected(ReadFailure::kBroken);
    // Checked before anything else: a newer file may be shaped otherwise.
    if (*version > kReviewVersion) return std::unexpected(ReadFailure::kNewer);
  }
  ReviewRecord record;
  // The save time counts just for stored documents; from any other source the member is ignored
  // and saved_at stays as it was constructed.
  if (source == ReviewSource::kStored && document.contains("savedAt") &&
      !read_string(document, "savedAt", record.saved_at)) {
    return std::unexpected(ReadFailure::kBroken);
  }
  const auto regions = document.find("regions");
  // A missing base, compare or settings becomes null and fails the object test of its reader, so
  // all three are required, as is the list of regions, which may be empty.
  if (!read_input(document.value("base", json()), record.base) ||
      !read_input(document.value("compare", json()), record.compare) ||
      !read_settings(document.value("settings", json()), record.settings) ||
      regions == document.end() || !regions->is_array()) {
    return std::unexpected(ReadFailure::kBroken);
  }
  record.regions.reserve(regions->size());
  for (const json& item : *regions) {
    // The entry is filled in place; if it fails, the whole record is given up, so no half-read
    // region gets out.
    if (!item.is_object() || !read_region(item, record.regions.emplace_back())) {
      return std::unexpected(ReadFailure::kBroken);
    }
  }
  return record;
}

std::string write_review(const ReviewRecord& record) {
  // Members in the order written, so that a file reads top-down.
  using ordered = nlohmann::ordered_json;
  ordered out;
  out["format"] = std::string(kReviewFormat);
  out["version"] = kReviewVersion;
  out["savedAt"] = record.saved_at;
  out["base"] = ordered(input_json(record.base));
  out["compare"] = ordered(input_json(record.compare));
  const ReviewSettings& settings = record.settings;
  ordered settings_json = {{"tolerance", settings.tolerance}};
  // Written only when set, so that a review using the default distance still reads back as having
  // none of its own.
  if (settings.group_distance) settings_json["groupDistance"] = *settings.group_distance;
  ordered ignore = ordered::array();
  for (const align::IgnoreRect& rect : settings.ignore) {
    ignore.push_back(
        {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}});
  }
  settings_json["ignore"] = std::move(ignore);
  settings_json["placement"] = {
      {"x", settings.x}, {"y", settings.y}, {"scale", settings.scale_percent}};
  settings_json["aligned"] = settings.aligned;
  out["settings"] = std::move(settings_json);
  ordered regions = ordered::array();
  for (const ReviewedRegion& reviewed : record.regions) {
    const align::DifferenceRegion& region = reviewed.region;
    ordered item = {{"x", region.x},
                    {"y", region.y},
                    {"width", region.width},
                    {"height", region.height},
                    {"pixels", region.pixels},
                    {"kind", align::kind_name(region.kind)},
                    {"state", state_name(reviewed.state)},
                    {"comment", reviewed.comment}};
    if (reviewed.page) item["page"] = *reviewed.page;
    regions.push_back(std::move(item));
  }
  out["regions"] = std::move(regions);
  // Whatever came in, the file is UTF-8.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are skipped.
// The cut therefore falls on the first byte of the character over the limit and splits none. Line
// breaks and tabs become one space each, so "\r\n" gives two.
std::string tidy_comment(std::string_view comment) {
  std::string out = text::to_valid_utf8(comment);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < out.size(); ++at) {
    const auto byte = static_cast<unsigned char>(out[at]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (characters == kMaxCommentLength) {
      out.resize(at);
      break;
    }
    ++characters;
    if (byte == '\n' || byte == '\r' || byte == '\t') out[at] = ' ';
  }
  return out;
}

// gmtime_r fills a local structure instead of the shared one gmtime uses, so threads do not
// disturb each other. The result must fit in 64 bytes with its terminator; otherwise strftime
// returns 0 and the text is empty.
std::string utc_now(const char* pattern) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, pattern, &utc));
}

// The "Z" is a literal in the pattern and is right because utc_now formats UTC.
std::string utc_now_iso() {
  return utc_now("%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace ornivo::review
