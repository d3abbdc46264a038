#include "align/difference_stages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

// The row kernels are built for AVX2 too where the compiler can pick one at
// run time; every helper they call is inlined into each build.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORNIVO_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ORNIVO_ROW_KERNEL
#endif
#define ORNIVO_INLINE inline __attribute__((always_inline))

namespace ornivo::align {
namespace {

// Rows of the image in a few bands across it: enough to judge sharpness.
std::vector<cv::Range> sample_bands(int rows) {
  constexpr int kBands = 8;
  constexpr int kBandRows = 48;
  std::vector<cv::Range> bands;
  if (rows <= kBands * kBandRows * 2) {
    bands.emplace_back(0, rows);
    return bands;
  }
  for (int i = 0; i < kBands; ++i) {
    const int start = static_cast<int>((static_cast<long long>(rows) * (2 * i + 1)) / (2 * kBands));
    bands.emplace_back(start, std::min(rows, start + kBandRows));
  }
  return bands;
}

// A line fitted to how one image's values follow the other's: the compare
// image's levels as a function of the base's.
struct LevelFit {
  double gain = 1;
  double offset = 0;
  double error = 0;  // mean absolute residual
  bool usable = false;
};

// Calls `visit(x, y)` for every other column of each row where `mask` is set
// (all where it is empty): every other column tells a fit as well as all.
template <class Visit>
void for_each_sample(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask, Visit&& visit) {
  for (int r = 0; r < x.rows; ++r) {
    const auto* xs = x.ptr<std::uint8_t>(r);
    const auto* ys = y.ptr<std::uint8_t>(r);
    const auto* ms = mask.empty() ? nullptr : mask.ptr<std::uint8_t>(r);
    for (int c = 0; c < x.cols; c += 2) {
      if (ms == nullptr || ms[c] != 0) visit(xs[c], ys[c]);
    }
  }
}

// The sums a least-squares line of `y` on `x` needs, gathered over samples.
struct LevelSums {
  double n = 0;
  double sx = 0;
  double sy = 0;
  double sxx = 0;
  double sxy = 0;

  void add(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask) {
    for_each_sample(x, y, mask, [this](double xv, double yv) {
      n += 1;
      sx += xv;
      sy += yv;
      sxx += xv * xv;
      sxy += xv * yv;
    });
  }

  // Nothing when there is too little contrast to tell a gain from noise: a
  // flat page or a flat band.
  std::optional<LevelFit> line() const {
    const double spread = n * sxx - sx * sx;
    if (n < 1000 || spread <= n * n * 100) return std::nullopt;
    LevelFit fit;
    fit.gain = (n * sxy - sx * sy) / spread;
    fit.offset = (sy - fit.gain * sx) / n;
    fit.usable = fit.gain > 0.25 && fit.gain < 4;
    if (!fit.usable) {
      fit.gain = 1;
      fit.offset = 0;
    }
    return fit;
  }
};

// Least squares of `y` on `x` where `mask` is set, with its mean residual.
LevelFit fit_levels(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mask) {
  LevelSums sums;
  sums.add(x, y, mask);
  std::optional<LevelFit> fit = sums.line();
  if (!fit) return LevelFit{};
  double residual = 0;
  for_each_sample(x, y, mask, [&](double xv, double yv) {
    residual += std::abs(yv - (fit->gain * xv + fit->offset));
  });
  fit->error = residual / sums.n;
  return *fit;
}

// Both images' extremes within a square of half-width `reach` round each
// element, one output row at a time: the rows' own extremes along x are kept
// for the rows the square spans and combined along y.
template <int Channels>
class SquareExtremes {
 public:
  SquareExtremes(const cv::Mat& image, int reach)
      : image_(image), reach_(reach), width_(image.cols * Channels) {
    const auto span = static_cast<std::size_t>(2 * reach + 1);
    row_low_.assign(span, std::vector<std::uint8_t>(width_));
    row_high_.assign(span, std::vector<std::uint8_t>(width_));
    low_.resize(width_);
    high_.resize(width_);
  }

  // The extremes round row `y`; rows are asked for in order.
  ORNIVO_INLINE void advance_to(int y) {
    const int span = 2 * reach_ + 1;
    for (int r = y - reach_; r <= y + reach_; ++r) {
      if (r <= newest_) continue;
      along_x(std::clamp(r, 0, image_.rows - 1), static_cast<std::size_t>((r + span) % span));
      newest_ = r;
    }
    const std::size_t first = static_cast<std::size_t>((y - reach_ + span) % span);
    std::copy(row_low_[first].begin(), row_low_[first].end(), low_.begin());
    std::copy(row_high_[first].begin(), row_high_[first].end(), high_.begin());
    for (int k = 1; k < span; ++k) {
      const std::size_t slot = static_cast<std::size_t>((y - reach_ + k + span) % span);
      combine(row_low_[slot].data(), row_high_[slot].data(), low_.data(), high_.data(), width_);
    }
  }

  const std::uint8_t* low() const { return low_.data(); }
  ORNIVO_INLINE static void combine(const std::uint8_t* __restrict low,
                                    const std::uint8_t* __restrict high,
                                    std::uint8_t* __restrict into_low,
                                    std::uint8_t* __restrict into_high, int count) {
    for (int i = 0; i < count; ++i) {
      into_low[i] = std::min(into_low[i], low[i]);
      into_high[i] = std::max(into_high[i], high[i]);
    }
  }
  const std::uint8_t* high() const { return high_.data(); }

 private:
  ORNIVO_INLINE void along_x(int r, std::size_t slot) {
    const std::uint8_t* row = image_.ptr<std::uint8_t>(r);
    std::uint8_t* low = row_low_[slot].data();
    std::uint8_t* high = row_high_[slot].data();
    std::copy(row, row + width_, low);
    std::copy(row, row + width_, high);
    for (int k = 1; k <= reach_; ++k) {
      const int shift = k * Channels;
      if (shift >= width_) break;
      for (int i = 0; i + shift < width_; ++i) {
        low[i] = std::min(low[i], row[i + shift]);
        high[i] = std::max(high[i], row[i + shift]);
      }
      for (int i = shift; i < width_; ++i) {
        low[i] = std::min(low[i], row[i - shift]);
        high[i] = std::max(high[i], row[i - shift]);
      }
    }
  }

  const cv::Mat& image_;
  int reach_;
  int width_;
  int newest_ = std::numeric_limits<int>::min();
  std::vector<std::vector<std::uint8_t>> row_low_;
  std::vector<std::vector<std::uint8_t>> row_high_;
  std::vector<std::uint8_t> low_;
  std::vector<std::uint8_t> high_;
};

ORNIVO_INLINE std::uint8_t average(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(a) + b + 1) >> 1);
}

ORNIVO_INLINE std::uint8_t less(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(a > b ? a - b : 0);
}

// The end of the tolerated range: `quarters`/4 of the way from the value to
// its neighbourhood's extreme.
template <int Quarters>
ORNIVO_INLINE std::uint8_t towards(std::uint8_t value, std::uint8_t extreme) {
  if constexpr (Quarters == 1) return average(value, average(value, extreme));
  if constexpr (Quarters == 2) return average(value, extreme);
  if constexpr (Quarters == 3) return average(extreme, average(value, extreme));
  return extreme;
}

// How far each element of `a` and `b` lies outside the other's tolerated
// range, whichever is further, in `out`. Written for the vectoriser.
template <int Quarters>
ORNIVO_INLINE void outside_each_other(const std::uint8_t* a, const std::uint8_t* a_low,
                                      const std::uint8_t* a_high, const std::uint8_t* b,
                                      const std::uint8_t* b_low, const std::uint8_t* b_high,
                                      int count, std::uint8_t* __restrict out) {
  for (int i = 0; i < count; ++i) {
    const std::uint8_t a_from = towards<Quarters>(a[i], a_low[i]);
    const std::uint8_t a_to = towards<Quarters>(a[i], a_high[i]);
    const std::uint8_t b_from = towards<Quarters>(b[i], b_low[i]);
    const std::uint8_t b_to = towards<Quarters>(b[i], b_high[i]);
    out[i] = std::max(std::max(less(b_from, a[i]), less(a[i], b_to)),
                      std::max(less(a_from, b[i]), less(b[i], a_to)));
  }
}

// On lightness: where the base has more ink than the compare image allows
// (darker than its range, or the compare image lighter than the base's) and
// the other way round.
template <int Quarters>
ORNIVO_INLINE void ink_each_way(const std::uint8_t* base, const std::uint8_t* base_low,
                                const std::uint8_t* base_high, const std::uint8_t* placed,
                                const std::uint8_t* placed_low, const std::uint8_t* placed_high,
                                int count, std::uint8_t* __restrict removed,
                                std::uint8_t* __restrict added) {
  for (int i = 0; i < count; ++i) {
    const std::uint8_t base_from = towards<Quarters>(base[i], base_low[i]);
    const std::uint8_t base_to = towards<Quarters>(base[i], base_high[i]);
    const std::uint8_t placed_from = towards<Quarters>(placed[i], placed_low[i]);
    const std::uint8_t placed_to = towards<Quarters>(placed[i], placed_high[i]);
    removed[i] = std::max(less(placed_from, base[i]), less(placed[i], base_to));
    added[i] = std::max(less(base[i], placed_to), less(base_from, placed[i]));
  }
}

ORNIVO_INLINE void largest_of_three(const std::uint8_t* __restrict channels, int count,
                                    std::uint8_t* __restrict out) {
  for (int x = 0; x < count; ++x) {
    out[x] = std::max(std::max(channels[3 * x], channels[3 * x + 1]), channels[3 * x + 2]);
  }
}

template <int Quarters>
ORNIVO_INLINE void compare_rows(const cv::Mat& base, const cv::Mat& placed,
                                const cv::Mat& base_grey, const cv::Mat& placed_grey,
                                const cv::Mat& coverage, int reach, const cv::Range& rows,
                                PreparedSearch::Maps& maps) {
  const int width = base.cols;
  SquareExtremes<3> base_square(base, reach);
  SquareExtremes<3> placed_square(placed, reach);
  SquareExtremes<1> base_grey_square(base_grey, reach);
  SquareExtremes<1> placed_grey_square(placed_grey, reach);
  std::vector<std::uint8_t> channel_excess(static_cast<std::size_t>(width) * 3);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  const auto same_row = [&](int r) {
    r = std::clamp(r, 0, base.rows - 1);
    return std::memcmp(base.ptr(r), placed.ptr(r), row_bytes) == 0;
  };
  for (int y = rows.start; y < rows.end; ++y) {
    // Where the pair is the same on every row the square spans, nothing
    // differs: a proof against its own re-export is mostly such rows.
    bool same = true;
    for (int r = y - reach; r <= y + reach && same; ++r) same = same_row(r);
    if (same) {
      std::memset(maps.excess.ptr(y), 0, static_cast<std::size_t>(width));
      std::memset(maps.removed.ptr(y), 0, static_cast<std::size_t>(width));
      std::memset(maps.added.ptr(y), 0, static_cast<std::size_t>(width));
      continue;
    }
    base_square.advance_to(y);
    placed_square.advance_to(y);
    base_grey_square.advance_to(y);
    placed_grey_square.advance_to(y);
    outside_each_other<Quarters>(base.ptr<std::uint8_t>(y), base_square.low(), base_square.high(),
                                 placed.ptr<std::uint8_t>(y), placed_square.low(),
                                 placed_square.high(), width * 3, channel_excess.data());
    std::uint8_t* excess = maps.excess.ptr<std::uint8_t>(y);
    std::uint8_t* removed = maps.removed.ptr<std::uint8_t>(y);
    std::uint8_t* added = maps.added.ptr<std::uint8_t>(y);
    largest_of_three(channel_excess.data(), width, excess);
    ink_each_way<Quarters>(base_grey.ptr<std::uint8_t>(y), base_grey_square.low(),
                           base_grey_square.high(), placed_grey.ptr<std::uint8_t>(y),
                           placed_grey_square.low(), placed_grey_square.high(), width, removed,
                           added);
    if (!coverage.empty()) {
      const std::uint8_t* covered = coverage.ptr<std::uint8_t>(y);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t keep = covered[x] != 0 ? 0xff : 0;
        excess[x] &= keep;
        removed[x] &= keep;
        added[x] &= keep;
      }
    }
  }
}

ORNIVO_ROW_KERNEL void compare_stripe(const cv::Mat& base, const cv::Mat& placed,
                                      const cv::Mat& base_grey, const cv::Mat& placed_grey,
                                      const cv::Mat& coverage, int reach, int quarters,
                                      const cv::Range& rows, PreparedSearch::Maps& maps) {
  switch (quarters) {
    case 1:
      compare_rows<1>(base, placed, base_grey, placed_grey, coverage, reach, rows, maps);
      break;
    case 2:
      compare_rows<2>(base, placed, base_grey, placed_grey, coverage, reach, rows, maps);
      break;
    case 3:
      compare_rows<3>(base, placed, base_grey, placed_grey, coverage, reach, rows, maps);
      break;
    default:
      compare_rows<4>(base, placed, base_grey, placed_grey, coverage, reach, rows, maps);
  }
}

// Where the workspace puts the compare layer: scaled about its top-left corner,
// so compare pixel u covers base [x + s*u, x + s*(u+1)); OpenCV's samples sit
// at pixel centres, hence the half-pixel term.
cv::Matx23d layer_to_base(Placement placement) {
  const double s = placement.scale;
  return {s, 0, placement.x + (s - 1) / 2, 0, s, placement.y + (s - 1) / 2};
}

}  // namespace

cv::Mat place_compare(const cv::Mat& compare, Placement placement, cv::Size base_size) {
  if (placement == Placement{} && compare.size() == base_size) return compare;
  cv::Mat placed;
  cv::warpAffine(compare, placed, layer_to_base(placement), base_size, cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(255));
  return placed;
}

cv::Mat placed_coverage(const DecodedPair& pair, Placement placement, int margin) {
  // Where a layer leaves the base uncovered, the base is compared with white,
  // as the workspace shows it; only an aligned image's own border is left out.
  if (pair.compare_coverage.empty()) return {};
  cv::Mat covered;
  cv::warpAffine(pair.compare_coverage, covered, layer_to_base(placement), pair.images.base.size(),
                 cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
  if (margin > 0) {
    const cv::Mat square =
        cv::getStructuringElement(cv::MORPH_RECT, {2 * margin + 1, 2 * margin + 1});
    // The base's own edges too: resampled from beyond the scan's picture.
    cv::erode(covered, covered, square, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  }
  return covered;
}

bool match_appearance(cv::Mat& base, cv::Mat& placed, const cv::Mat& coverage, double common_blur,
                      Appearance* fitted) {
  struct Band {
    cv::Range rows;
    cv::Mat base;
    cv::Mat placed;
    cv::Mat mask;
  };
  std::vector<Band> bands;
  for (const cv::Range& rows : sample_bands(base.rows)) {
    Band band{rows, {}, {}, {}};
    cv::cvtColor(base.rowRange(rows), band.base, cv::COLOR_BGR2GRAY);
    cv::cvtColor(placed.rowRange(rows), band.placed, cv::COLOR_BGR2GRAY);
    if (!coverage.empty()) band.mask = coverage.rowRange(rows);
    bands.push_back(std::move(band));
  }
  const auto blurred = [](const cv::Mat& image, double sigma) {
    if (sigma == 0) return image;
    cv::Mat out;
    cv::GaussianBlur(image, out, {0, 0}, sigma);
    return out;
  };
  // How well the compare image follows the base once one of them is blurred
  // by `sigma`, with the best line between their levels.
  const auto error_of = [&](double sigma, bool on_base) {
    double error = 0;
    for (const Band& band : bands) {
      const cv::Mat x = on_base ? blurred(band.base, sigma) : band.base;
      const cv::Mat y = on_base ? band.placed : blurred(band.placed, sigma);
      error += fit_levels(x, y, band.mask).error;
    }
    return error;
  };
  // The same raster but for its edits: nine pixels in ten equal to the last
  // bit, and hardly any that differ only slightly (a JPEG copy does, all round
  // its strokes). Nothing to match then, and nothing to soften.
  std::uint64_t equal = 0;
  std::uint64_t slight = 0;
  std::uint64_t total = 0;
  for (const Band& band : bands) {
    cv::Mat difference;
    cv::absdiff(band.base, band.placed, difference);
    cv::Mat counted;
    cv::inRange(difference, 0, 0, counted);
    if (!band.mask.empty()) cv::bitwise_and(counted, band.mask, counted);
    equal += static_cast<std::uint64_t>(cv::countNonZero(counted));
    cv::inRange(difference, 1, 16, counted);
    if (!band.mask.empty()) cv::bitwise_and(counted, band.mask, counted);
    slight += static_cast<std::uint64_t>(cv::countNonZero(counted));
    total += band.mask.empty() ? band.base.total()
                               : static_cast<std::uint64_t>(cv::countNonZero(band.mask));
  }
  if (total > 0 && equal * 10 >= total * 9 && slight * 100 <= total) {
    if (fitted != nullptr) *fitted = Appearance{true, 0, true, {}};
    return true;
  }
  double best_error = error_of(0, true);
  double best_sigma = 0;
  bool on_base = true;
  const auto consider = [&](double sigma, bool side) {
    const double error = error_of(sigma, side);
    if (error < best_error * 0.98) {
      best_error = error;
      best_sigma = sigma;
      on_base = side;
    }
  };
  // Coarse steps on either side, then the steps beside the best of them.
  for (const double sigma : {0.55, 1.0, 1.45}) {
    for (const bool side : {true, false}) consider(sigma, side);
  }
  if (best_sigma > 0) {
    const double coarse = best_sigma;
    const bool side = on_base;
    for (const double step : {-0.2, 0.2}) {
      if (coarse + step >= 0.3) consider(coarse + step, side);
    }
  }
  // Both a little softer still: what differs in how two scanners or two
  // resamplings render a thin stroke shrinks, a mark's own contrast much less.
  if (fitted != nullptr) *fitted = Appearance{false, best_sigma, on_base, {}};
  const double own = std::sqrt(best_sigma * best_sigma + common_blur * common_blur);
  base = blurred(base, on_base ? own : common_blur);
  placed = blurred(placed, on_base ? common_blur : own);
  // The compare image's levels, channel by channel, brought onto the base's.
  cv::Mat lut(1, 256, CV_8UC3);
  bool identity = true;
  for (int channel = 0; channel < 3; ++channel) {
    LevelSums sums;
    cv::Mat x;
    cv::Mat y;
    for (const Band& band : bands) {
      cv::extractChannel(base.rowRange(band.rows), x, channel);
      cv::extractChannel(placed.rowRange(band.rows), y, channel);
      sums.add(x, y, band.mask);
    }
    const LevelFit fit = sums.line().value_or(LevelFit{});
    const bool map = fit.usable && (std::abs(fit.gain - 1) > 0.01 || std::abs(fit.offset) > 0.5);
    identity = identity && !map;
    for (int v = 0; v < 256; ++v) {
      const double out = map ? (v - fit.offset) / fit.gain : v;
      lut.at<cv::Vec3b>(0, v)[channel] = cv::saturate_cast<std::uint8_t>(std::lround(out));
    }
  }
  if (identity) return false;
  if (fitted != nullptr) fitted->levels = lut;
  cv::Mat matched;
  cv::LUT(placed, lut, matched);
  placed = matched;
  return false;
}

PreparedSearch::Maps compare_pair(const cv::Mat& base, const cv::Mat& placed,
                                  const cv::Mat& coverage, double radius) {
  PreparedSearch::Maps maps;
  // The range reaches a whole number of quarters of the way to the extremes
  // of a 3×3 (or, beyond a pixel, 5×5) square.
  const int reach = radius > 1 ? 2 : 1;
  const int quarters = std::clamp(static_cast<int>(std::lround(4 * radius / reach)), 1, 4);
  maps.excess.create(base.size(), CV_8U);
  maps.removed.create(base.size(), CV_8U);
  maps.added.create(base.size(), CV_8U);
  cv::Mat base_grey;
  cv::Mat placed_grey;
  cv::cvtColor(base, base_grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(placed, placed_grey, cv::COLOR_BGR2GRAY);
  cv::parallel_for_(
      cv::Range(0, base.rows),
      [&](const cv::Range& rows) {
        compare_stripe(base, placed, base_grey, placed_grey, coverage, reach, quarters, rows, maps);
      },
      4);
  return maps;
}

namespace {

// What most pixels round a box stay under: the median of the local floor over
// the ring of tiles round the tiles it covers; nothing without a local floor.
std::optional<int> ground_level(const cv::Mat& local_floor, int left, int top, int right,
                                int bottom) {
  if (local_floor.empty()) return std::nullopt;
  const int across = local_floor.cols;
  const int down = local_floor.rows;
  const int first_x = left / kLocalTile - 1;
  const int last_x = right / kLocalTile + 1;
  const int first_y = top / kLocalTile - 1;
  const int last_y = bottom / kLocalTile + 1;
  std::vector<int> ring;
  for (int ty = std::max(0, first_y); ty <= std::min(down - 1, last_y); ++ty) {
    for (int tx = std::max(0, first_x); tx <= std::min(across - 1, last_x); ++tx) {
      if (ty != first_y && ty != last_y && tx != first_x && tx != last_x) continue;
      ring.push_back(local_floor.at<std::uint8_t>(ty, tx));
    }
  }
  if (ring.empty()) return std::nullopt;
  std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2),
                   ring.end());
  return ring[ring.size() / 2];
}

// The excess of one window, as compare_pair measures it at a quarter of the
// way to the 3×3 extremes, both ways, the largest channel.
cv::Mat window_excess(const cv::Mat& base, const cv::Mat& placed) {
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  cv::Mat base_low, base_high, placed_low, placed_high;
  cv::erode(base, base_low, square, {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::dilate(base, base_high, square, {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::erode(placed, placed_low, square, {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::dilate(placed, placed_high, square, {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::Mat excess(base.size(), CV_8U);
  const int width = base.cols * base.channels();
  std::vector<std::uint8_t> channels(static_cast<std::size_t>(width));
  for (int r = 0; r < base.rows; ++r) {
    outside_each_other<1>(base.ptr<std::uint8_t>(r), base_low.ptr<std::uint8_t>(r),
                          base_high.ptr<std::uint8_t>(r), placed.ptr<std::uint8_t>(r),
                          placed_low.ptr<std::uint8_t>(r), placed_high.ptr<std::uint8_t>(r), width,
                          channels.data());
    largest_of_three(channels.data(), base.cols, excess.ptr<std::uint8_t>(r));
  }
  return excess;
}

// One way of softening the pair in a window: each image's blur along x and y.
struct WindowBlur {
  double base_x, base_y, placed_x, placed_y;
};

cv::Mat soften(const cv::Mat& image, double sigma_x, double sigma_y) {
  cv::Mat out;
  cv::GaussianBlur(image, out, {0, 0}, sigma_x, sigma_y, cv::BORDER_REPLICATE);
  return out;
}

// The shift of `placed` (sub-pixel, at most `most` each way) that brings it
// closest to `base` inside `inner`, by one step of least squares on its
// gradients, with the squared error that step leaves by the same
// linear model: no resampling until the best softening is known.
std::pair<cv::Point2d, double> fit_shift(const cv::Mat& base, const cv::Mat& placed,
                                         const cv::Rect& inner, double most) {
  cv::Mat gx, gy;
  cv::Sobel(placed, gx, CV_32F, 1, 0, 3, 1.0 / 8, 0, cv::BORDER_REPLICATE);
  cv::Sobel(placed, gy, CV_32F, 0, 1, 3, 1.0 / 8, 0, cv::BORDER_REPLICATE);
  double xx = 0, xy = 0, yy = 0, xr = 0, yr = 0, rr = 0;
  for (int r = inner.y; r < inner.br().y; ++r) {
    const float* b = base.ptr<float>(r);
    const float* p = placed.ptr<float>(r);
    const float* dx = gx.ptr<float>(r);
    const float* dy = gy.ptr<float>(r);
    for (int c = inner.x; c < inner.br().x; ++c) {
      const double residual = b[c] - p[c];
      xx += dx[c] * dx[c];
      xy += dx[c] * dy[c];
      yy += dy[c] * dy[c];
      xr += dx[c] * residual;
      yr += dy[c] * residual;
      rr += residual * residual;
    }
  }
  const double determinant = xx * yy - xy * xy;
  if (!(determinant > 1e-6 * (xx + yy) * (xx + yy))) return {{0, 0}, rr};
  // placed(x + d) ≈ placed + g·d: the shift that best explains the residual.
  const cv::Point2d d(std::clamp((yy * xr - xy * yr) / determinant, -most, most),
                      std::clamp((xx * yr - xy * xr) / determinant, -most, most));
  const double left =
      rr - 2 * (d.x * xr + d.y * yr) + (d.x * d.x * xx + 2 * d.x * d.y * xy + d.y * d.y * yy);
  return {d, left};
}

}  // namespace

void confirm_faint_marks(const cv::Mat& base, const cv::Mat& compare, Placement placement,
                         const Appearance& fitted, double common_blur, double dpi, int from,
                         PreparedSearch::Maps& maps) {
  maps.confirmed.release();
  // A quiet pair has no band of faint marks worth a second look, and one
  // that differs all over no faint mark to find.
  if (maps.noise_floor - faint_share(maps.noise_floor) < kLeastFaintBand ||
      maps.noise_floor >= kMostNoise) {
    return;
  }
  maps.confirmed = cv::Mat::zeros(maps.excess.size(), CV_8U);
  const cv::Mat placed = place_compare(compare, placement, base.size());
  // A window holds the mark and a few strokes round it: what the blur and
  // the shift are fitted to.
  const int margin = std::clamp(static_cast<int>(std::lround(8 * dpi / 150)), 6, 24);
  const cv::Rect whole({}, maps.excess.size());
  const double signed_blur = fitted.on_base ? fitted.sigma : -fitted.sigma;
  const auto own = [common_blur](double t) { return std::sqrt(t * t + common_blur * common_blur); };
  std::vector<WindowBlur> blurs;
  for (const double along_x : {-0.4, 0.0, 0.4}) {
    for (const double along_y : {-0.4, 0.0, 0.4}) {
      const double tx = signed_blur + along_x;
      const double ty = signed_blur + along_y;
      blurs.push_back({tx > 0 ? own(tx) : common_blur, ty > 0 ? own(ty) : common_blur,
                       tx < 0 ? own(tx) : common_blur, ty < 0 ? own(ty) : common_blur});
    }
  }
  // The marks are found a band of rows at a time, so that their labels never
  // take a whole page of memory; one crossing a band's edge is looked at in
  // two pieces, each with its own window.
  constexpr int kBandRows = 256;
  for (int band_top = 0; band_top < maps.excess.rows; band_top += kBandRows) {
    const cv::Range band(band_top, std::min(maps.excess.rows, band_top + kBandRows));
    cv::Mat candidates;
    cv::threshold(maps.excess.rowRange(band), candidates, from, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(candidates, labels, stats, centroids, 8, CV_32S);
    cv::parallel_for_(cv::Range(1, count), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        const cv::Rect box(
            stats.at<int>(i, cv::CC_STAT_LEFT), band.start + stats.at<int>(i, cv::CC_STAT_TOP),
            stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        // A large mark is no faint one: it stands on its own excess. One under
        // the smallest size, or on textured ground, is not taken as faint.
        if (box.width > 2 * margin || box.height > 2 * margin) continue;
        if (stats.at<int>(i, cv::CC_STAT_AREA) < maps.min_mark_pixels) continue;
        const std::optional<int> around =
            ground_level(maps.local_floor, box.x, box.y, box.br().x - 1, box.br().y - 1);
        if (around && *around > kPlainGround) continue;
        const cv::Rect window =
            (box + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin)) & whole;
        const cv::Rect padded = (window + cv::Size(8, 8) - cv::Point(4, 4)) & whole;
        const cv::Rect inner = window - padded.tl();
        cv::Mat base_crop = base(padded);
        // The map goes into a new crop: the placed image may be the caller's.
        cv::Mat placed_crop;
        if (fitted.levels.empty()) {
          placed_crop = placed(padded);
        } else {
          cv::LUT(placed(padded), fitted.levels, placed_crop);
        }
        cv::Mat base_grey, placed_grey;
        cv::cvtColor(base_crop, base_grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(placed_crop, placed_grey, cv::COLOR_BGR2GRAY);
        base_grey.convertTo(base_grey, CV_32F);
        placed_grey.convertTo(placed_grey, CV_32F);
        // The softening fitted along x first, then along y: five tries of
        // the nine, as the two axes hardly depend on each other.
        std::array<std::optional<std::pair<cv::Point2d, double>>, 9> tried;
        // One side keeps the common blur in most tries: each softening is
        // made once.
        std::vector<std::tuple<const cv::Mat*, double, double, cv::Mat>> softened;
        const auto soft = [&](const cv::Mat& image, double sigma_x, double sigma_y) {
          for (const auto& [from, x, y, made] : softened) {
            if (from == &image && x == sigma_x && y == sigma_y) return made;
          }
          softened.emplace_back(&image, sigma_x, sigma_y, soften(image, sigma_x, sigma_y));
          return std::get<3>(softened.back());
        };
        const auto attempt = [&](int along_x, int along_y) {
          auto& fit = tried[static_cast<std::size_t>(3 * along_x + along_y)];
          if (!fit) {
            const WindowBlur& blur = blurs[static_cast<std::size_t>(3 * along_x + along_y)];
            fit = fit_shift(soft(base_grey, blur.base_x, blur.base_y),
                            soft(placed_grey, blur.placed_x, blur.placed_y), inner, 0.75);
          }
          return fit->second;
        };
        int best_x = 1;
        for (const int along_x : {0, 2}) {
          if (attempt(along_x, 1) < attempt(best_x, 1)) best_x = along_x;
        }
        int best_y = 1;
        for (const int along_y : {0, 2}) {
          if (attempt(best_x, along_y) < attempt(best_x, best_y)) best_y = along_y;
        }
        const WindowBlur& best_blur = blurs[static_cast<std::size_t>(3 * best_x + best_y)];
        const cv::Point2d best_shift = tried[static_cast<std::size_t>(3 * best_x + best_y)]->first;
        const cv::Mat soft_base = soften(base_crop, best_blur.base_x, best_blur.base_y);
        cv::Mat soft_placed = soften(placed_crop, best_blur.placed_x, best_blur.placed_y);
        cv::warpAffine(soft_placed, soft_placed,
                       cv::Matx23d(1, 0, best_shift.x, 0, 1, best_shift.y), soft_placed.size(),
                       cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        const cv::Mat excess = window_excess(soft_base, soft_placed);
        for (int r = box.y; r < box.br().y; ++r) {
          const auto* label = labels.ptr<std::int32_t>(r - band.start);
          const auto* again = excess.ptr<std::uint8_t>(r - padded.y);
          auto* confirmed = maps.confirmed.ptr<std::uint8_t>(r);
          for (int c = box.x; c < box.br().x; ++c) {
            if (label[c] == i) confirmed[c] = again[c - padded.x];
          }
        }
      }
    });
  }
}

int noise_floor(const cv::Mat& excess, const cv::Mat& coverage) {
  // The largest excess of each tile; a tile the compare image does not reach
  // at all does not count.
  constexpr int kTile = 64;
  const int across = (excess.cols + kTile - 1) / kTile;
  const int down = (excess.rows + kTile - 1) / kTile;
  std::vector<int> largest(static_cast<std::size_t>(across) * down, 0);
  std::vector<std::uint8_t> counted(largest.size(), coverage.empty() ? 1 : 0);
  for (int r = 0; r < excess.rows; ++r) {
    const auto* e = excess.ptr<std::uint8_t>(r);
    const auto* covered = coverage.empty() ? nullptr : coverage.ptr<std::uint8_t>(r);
    const std::size_t row = static_cast<std::size_t>(r / kTile) * across;
    for (int tx = 0; tx < across; ++tx) {
      const int from = tx * kTile;
      const int to = std::min(excess.cols, from + kTile);
      const std::size_t tile = row + static_cast<std::size_t>(tx);
      largest[tile] = std::max<int>(largest[tile], *std::max_element(e + from, e + to));
      if (covered && !counted[tile]) {
        counted[tile] =
            std::any_of(covered + from, covered + to, [](std::uint8_t v) { return v != 0; });
      }
    }
  }
  std::vector<int> tiles;
  for (std::size_t i = 0; i < largest.size(); ++i) {
    if (counted[i]) tiles.push_back(largest[i]);
  }
  if (tiles.empty()) return 0;
  // What nine tiles in ten stay under: an edit, even a moved rule or line,
  // holds far fewer tiles than that.
  const std::size_t rank = std::min(tiles.size() - 1, tiles.size() / 10);
  std::nth_element(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(rank), tiles.end(),
                   std::greater<>());
  return std::min(tiles[rank], kMostNoise);
}

cv::Mat local_floor(const cv::Mat& excess) {
  const int across = (excess.cols + kLocalTile - 1) / kLocalTile;
  const int down = (excess.rows + kLocalTile - 1) / kLocalTile;
  cv::Mat floor(down, across, CV_8U, cv::Scalar(0));
  std::vector<std::array<std::uint16_t, 256>> histograms(static_cast<std::size_t>(across));
  for (int ty = 0; ty < down; ++ty) {
    for (auto& histogram : histograms) histogram.fill(0);
    const int top = ty * kLocalTile;
    const int bottom = std::min(excess.rows, top + kLocalTile);
    for (int r = top; r < bottom; ++r) {
      const auto* e = excess.ptr<std::uint8_t>(r);
      for (int tx = 0; tx < across; ++tx) {
        auto& histogram = histograms[static_cast<std::size_t>(tx)];
        const int end = std::min(excess.cols, (tx + 1) * kLocalTile);
        for (int c = tx * kLocalTile; c < end; ++c) ++histogram[e[c]];
      }
    }
    for (int tx = 0; tx < across; ++tx) {
      const int width = std::min(excess.cols, (tx + 1) * kLocalTile) - tx * kLocalTile;
      // Four pixels in five of the tile stay under this.
      const int wanted = (bottom - top) * width * 4 / 5;
      int seen = 0;
      int level = 0;
      const auto& histogram = histograms[static_cast<std::size_t>(tx)];
      while (level < 255 && (seen += histogram[static_cast<std::size_t>(level)]) < wanted) ++level;
      floor.at<std::uint8_t>(ty, tx) = static_cast<std::uint8_t>(level);
    }
  }
  return floor;
}

int faint_share(int noise_floor) {
  return noise_floor * 4 / 5;
}

int smallest_mark_pixels(double dpi) {
  // A full stop is about an eighth of the type size across; up to half of
  // it, its soft edge, may fall within the tolerance.
  const double across = 0.12 * 6.0 / 72.0 * dpi;
  const double area = 3.14159265358979 / 4 * across * across;
  return std::max(1, static_cast<int>(std::lround(0.5 * area)));
}

double common_blur(double) {
  // Resampling and scanning blur by pixels, whatever the resolution.
  return 0.85;
}

double tolerance_radius(double) {
  return 0.25;
}

Differences group_regions(const PreparedSearch::Maps& maps, const DifferenceSettings& settings) {
  Differences found;
  cv::Mat changed;
  const int threshold = std::min(255, settings.tolerance + maps.noise_floor);
  cv::threshold(maps.excess, changed, threshold, 255, cv::THRESH_BINARY);
  // A faint mark counts when it still stands above the noise once its
  // window is fitted anew: what a misfit of blur or position made falls.
  const int faint = std::min(255, settings.tolerance + faint_share(maps.noise_floor));
  const int kept = std::min(255, settings.tolerance + maps.noise_floor / 2);
  if (!maps.confirmed.empty()) {
    cv::Mat faint_marks;
    cv::Mat still;
    cv::threshold(maps.excess, faint_marks, faint, 255, cv::THRESH_BINARY);
    cv::threshold(maps.confirmed, still, kept, 255, cv::THRESH_BINARY);
    cv::bitwise_and(faint_marks, still, faint_marks);
    cv::bitwise_or(changed, faint_marks, changed);
  }
  for (const IgnoreRect& rect : settings.ignore) {
    changed(cv::Rect(rect.x, rect.y, rect.width, rect.height) & cv::Rect({}, changed.size()))
        .setTo(0);
  }
  if (cv::countNonZero(changed) == 0) return found;

  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8, CV_32S);

  // Marks below the smallest size are noise; the rest are grouped by their
  // boxes: marks at most the grouping distance apart (in x and in y) join.
  struct Box {
    int left, top, right, bottom;  // inclusive
    std::uint64_t pixels = 0;
    std::uint64_t removed = 0, added = 0, excess = 0;
    int parent = 0;
    int peak = 0;
    int confirmed_peak = 0;
  };
  std::vector<Box> boxes;
  std::vector<int> box_of(static_cast<std::size_t>(count), -1);
  for (int i = 1; i < count; ++i) {
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < maps.min_mark_pixels) continue;
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
    const int top = stats.at<int>(i, cv::CC_STAT_TOP);
    box_of[static_cast<std::size_t>(i)] = static_cast<int>(boxes.size());
    boxes.push_back({left, top, left + stats.at<int>(i, cv::CC_STAT_WIDTH) - 1,
                     top + stats.at<int>(i, cv::CC_STAT_HEIGHT) - 1,
                     static_cast<std::uint64_t>(area), 0, 0, 0, static_cast<int>(boxes.size())});
  }
  // What each kept mark holds of removed and added ink, over its own pixels.
  for (int i = 1; i < count; ++i) {
    const int b = box_of[static_cast<std::size_t>(i)];
    if (b < 0) continue;
    Box& box = boxes[static_cast<std::size_t>(b)];
    for (int r = box.top; r <= box.bottom; ++r) {
      const auto* label = labels.ptr<std::int32_t>(r);
      const auto* removed = maps.removed.ptr<std::uint8_t>(r);
      const auto* added = maps.added.ptr<std::uint8_t>(r);
      const auto* excess = maps.excess.ptr<std::uint8_t>(r);
      const auto* confirmed =
          maps.confirmed.empty() ? nullptr : maps.confirmed.ptr<std::uint8_t>(r);
      for (int c = box.left; c <= box.right; ++c) {
        if (label[c] != i) continue;
        if (confirmed != nullptr)
          box.confirmed_peak = std::max<int>(box.confirmed_peak, confirmed[c]);
        box.removed += removed[c];
        box.added += added[c];
        box.excess += excess[c];
        box.peak = std::max<int>(box.peak, excess[c]);
      }
    }
  }

  const auto root = [&](int i) {
    while (boxes[static_cast<std::size_t>(i)].parent != i) {
      auto& parent = boxes[static_cast<std::size_t>(i)].parent;
      parent = boxes[static_cast<std::size_t>(parent)].parent;
      i = parent;
    }
    return i;
  };
  const int reach = settings.group_distance;
  const auto near = [reach](const Box& first, const Box& second) {
    return second.left <= first.right + reach && first.left <= second.right + reach &&
           second.top <= first.bottom + reach && first.top <= second.bottom + reach;
  };
  const auto absorb = [](Box& into, const Box& from) {
    into.left = std::min(into.left, from.left);
    into.top = std::min(into.top, from.top);
    into.right = std::max(into.right, from.right);
    into.bottom = std::max(into.bottom, from.bottom);
    into.pixels += from.pixels;
    into.removed += from.removed;
    into.added += from.added;
    into.excess += from.excess;
    into.peak = std::max(into.peak, from.peak);
    into.confirmed_peak = std::max(into.confirmed_peak, from.confirmed_peak);
  };
  // Marks within reach of each other join, found through a grid of cells so
  // that a page of scattered specks costs no more than their neighbours.
  {
    const int cell = std::max(64, 2 * reach);
    const int cells_across = maps.excess.cols / cell + 1;
    const int cells_down = maps.excess.rows / cell + 1;
    std::vector<std::vector<int>> grid(static_cast<std::size_t>(cells_across) * cells_down);
    const auto cells_of = [&](int left, int top, int right, int bottom, auto&& visit) {
      for (int y = std::clamp(top / cell, 0, cells_down - 1);
           y <= std::clamp(bottom / cell, 0, cells_down - 1); ++y) {
        for (int x = std::clamp(left / cell, 0, cells_across - 1);
             x <= std::clamp(right / cell, 0, cells_across - 1); ++x) {
          visit(grid[static_cast<std::size_t>(y) * cells_across + x]);
        }
      }
    };
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      const Box& box = boxes[static_cast<std::size_t>(i)];
      cells_of(box.left, box.top, box.right, box.bottom,
               [&](std::vector<int>& members) { members.push_back(i); });
    }
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      const Box& box = boxes[static_cast<std::size_t>(i)];
      cells_of(box.left - reach, box.top - reach, box.right + reach, box.bottom + reach,
               [&](std::vector<int>& members) {
                 for (const int j : members) {
                   if (j <= i || !near(box, boxes[static_cast<std::size_t>(j)])) continue;
                   const int a = root(i);
                   const int b = root(j);
                   if (a != b)
                     boxes[static_cast<std::size_t>(std::max(a, b))].parent = std::min(a, b);
                 }
               });
    }
  }
  std::vector<Box> groups;
  {
    std::vector<int> group_of(boxes.size(), -1);
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      const int r = root(i);
      int& g = group_of[static_cast<std::size_t>(r)];
      if (g < 0) {
        g = static_cast<int>(groups.size());
        groups.push_back(boxes[static_cast<std::size_t>(i)]);
      } else {
        absorb(groups[static_cast<std::size_t>(g)], boxes[static_cast<std::size_t>(i)]);
      }
    }
  }
  // A grown group can reach groups its parts did not, and one region on
  // screen inside another is one region: join the groups until none moves.
  for (bool merged = true; merged;) {
    merged = false;
    std::sort(groups.begin(), groups.end(),
              [](const Box& a, const Box& b) { return a.left < b.left; });
    for (std::size_t i = 0; i < groups.size(); ++i) {
      for (std::size_t j = i + 1; j < groups.size() && groups[j].left <= groups[i].right + reach;) {
        if (near(groups[i], groups[j])) {
          absorb(groups[i], groups[j]);
          groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        } else {
          ++j;
        }
      }
    }
  }
  // A group that does not stand out of the tiles round it is the texture of a
  // photo differing all over, not an edit: its peak must pass the threshold by
  // three times what most pixels round it reach. Judged on whole groups, so that a
  // large edit is measured against what lies round all of it.
  constexpr int kStandOut = 3;
  const auto stands_out = [&](const Box& box) {
    const std::optional<int> around =
        ground_level(maps.local_floor, box.left, box.top, box.right, box.bottom);
    if (!around) return true;
    // On textured ground (a photo's grain) a speck is noise, whatever its
    // level: only a mark of some size counts there.
    if (*around > kPlainGround &&
        box.pixels < static_cast<std::uint64_t>(kOnTexture * maps.min_mark_pixels)) {
      return false;
    }
    if (box.peak > threshold + kStandOut * *around) return true;
    // On plain ground a mark of many pixels (a moved rule, a line) is no
    // speck of noise, however faint.
    if (*around <= kPlainGround &&
        box.pixels >= static_cast<std::uint64_t>(kLongMark * maps.min_mark_pixels)) {
      return true;
    }
    // A faint mark only on plain ground: in texture the refit cannot tell a
    // mark from the grain.
    return *around <= kPlainGround && box.confirmed_peak > kept + kStandOut * *around;
  };
  for (const Box& box : groups) {
    if (!stands_out(box)) continue;
    DifferenceKind kind = DifferenceKind::kChanged;
    const std::uint64_t lightness = box.removed + box.added;
    // A change mostly of colour, not of lightness, is a change.
    if (lightness * 2 >= box.excess) {
      if (box.removed * 5 >= lightness * 4) {
        kind = DifferenceKind::kRemoved;
      } else if (box.added * 5 >= lightness * 4) {
        kind = DifferenceKind::kAdded;
      }
    }
    found.regions.push_back(
        {box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1, box.pixels, kind});
    found.changed_pixels += box.pixels;
  }
  std::sort(found.regions.begin(), found.regions.end(),
            [](const DifferenceRegion& a, const DifferenceRegion& b) {
              return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
  return found;
}

}  // namespace ornivo::align
