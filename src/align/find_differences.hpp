#pragma once
// The engine's second operation: where the compare image, placed as the
// workspace shows it, differs from the base image, and how.
//
// A difference is what a proofreader would call one: a mark removed, added or
// changed, down to a full stop of 6-point type at the image's resolution.
// Resampling, sub-pixel misregistration, scan noise, JPEG artefacts and a
// scan's paper and ink levels are not differences.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"

namespace ornivo::align {

// Where the compare layer sits over the base image: shifted by x and y base
// pixels and scaled about its top-left corner.
struct Placement {
  double x = 0;
  double y = 0;
  double scale = 1;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// A rectangle of the base image left out of the search (a date stamp, a
// barcode), in base pixels.
struct IgnoreRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const IgnoreRect&, const IgnoreRect&) = default;
};

struct DifferenceSettings {
  // How far a pixel may differ (in any channel, on the 0-255 scale) from what
  // the other image has around it, beyond the pair's own noise, before it
  // counts.
  int tolerance = 10;
  // Changed pixels at most this far apart (in x and in y) join one region.
  int group_distance = 24;
  std::vector<IgnoreRect> ignore;
};

// removed: ink of the base that the compare image lacks; added: ink only in
// the compare image; changed: both, or a change of colour.
enum class DifferenceKind : std::uint8_t { kRemoved, kAdded, kChanged };

// "removed", "added", "changed": the names in the JSON and in ornivo-diff's lines.
std::string_view kind_name(DifferenceKind kind);

// Bounding box in base pixels, the changed pixels inside it and its kind.
struct DifferenceRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uint64_t pixels = 0;
  DifferenceKind kind = DifferenceKind::kChanged;
  friend bool operator==(const DifferenceRegion&, const DifferenceRegion&) = default;
};

struct Differences {
  std::vector<DifferenceRegion> regions;  // in reading order
  std::uint64_t changed_pixels = 0;       // the sum over the regions
};

using DifferenceResult = std::expected<Differences, CommandError>;

inline constexpr int kMaxTolerance = 255;
inline constexpr int kMaxGroupDistance = 256;
inline constexpr double kMinScale = 0.001;
inline constexpr double kMaxScale = 1000;
inline constexpr double kMaxShift = 1e6;
inline constexpr std::size_t kMaxIgnoreRects = 100;
// The resolution assumed when the base file states none.
inline constexpr double kDefaultDpi = 300;

inline constexpr std::string_view kToleranceOutOfRange = "容差须为 0 到 255 之间的整数";
inline constexpr std::string_view kGroupDistanceOutOfRange = "合并距离须为 0 到 256 之间的整数";
inline constexpr std::string_view kScaleOutOfRange = "缩放比例须为正数，且在 0.1% 到 100000% 之间";
inline constexpr std::string_view kShiftOutOfRange = "位移超出范围";
inline constexpr std::string_view kIgnoreOutOfRange = "忽略区域须为图片范围内宽高为正的矩形";
inline constexpr std::string_view kTooManyIgnoreRects = "忽略区域不能超过 100 个";
inline constexpr std::string_view kDpiOutOfRange = "分辨率须在 10 到 10000 dpi 之间";

// Both images decoded (8-bit BGR) with the base's resolution: what the host
// keeps between searches of the same pair.
struct DecodedPair {
  ImagePair images;
  double dpi = kDefaultDpi;  // from the base file where it states one
  // 255 where the compare image holds picture (CV_8U, the compare's size);
  // empty when all of it does. An aligned compare image does not cover the
  // whole base frame, and what it does not cover is no difference.
  cv::Mat compare_coverage;
};

using DecodedPairResult = std::expected<std::shared_ptr<const DecodedPair>, CommandError>;

// Decodes a pair within the same memory budget as align_images. Never throws.
DecodedPairResult decode_pair(std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> compare);

// Decodes a pair and aligns the compare image onto the base as align_images
// does (the same pixels), keeping where the aligned image has picture.
DecodedPairResult decode_aligned_pair(std::span<const std::uint8_t> base,
                                      std::span<const std::uint8_t> compare);

// The same for a pair decoded elsewhere (a document's pages); `stop` as for
// align_images.
DecodedPairResult align_pair(DecodedPair pair, std::stop_token stop = {});

// A decoded pair compared at one placement: what is left to do for a new
// tolerance or new ignore rectangles is a threshold and the grouping, which
// answer at once. Thread-safe to search from several threads.
class PreparedSearch {
 public:
  struct Maps;  // what the comparison found, pixel by pixel
  explicit PreparedSearch(std::shared_ptr<const Maps> maps) : maps_(std::move(maps)) {}
  DifferenceResult search(const DifferenceSettings& settings) const;

 private:
  std::shared_ptr<const Maps> maps_;
};

// Compares a decoded pair at a placement. Never throws.
std::expected<PreparedSearch, CommandError> prepare_search(const DecodedPair& pair,
                                                           Placement placement);

// The checks every search makes before any work: a bad setting costs nothing.
std::optional<std::string_view> settings_error(const DifferenceSettings& settings);
std::optional<std::string_view> placement_error(Placement placement);
std::optional<std::string_view> ignore_error(const std::vector<IgnoreRect>& ignore, int width,
                                             int height);
// A resolution given in place of the base file's: within what a file may state.
std::optional<std::string_view> dpi_error(double dpi);

// Decode, prepare and search in one: stateless, thread-safe, never throws.
DifferenceResult find_differences(std::span<const std::uint8_t> base,
                                  std::span<const std::uint8_t> compare, Placement placement,
                                  DifferenceSettings settings = {});

}  // namespace ornivo::align
