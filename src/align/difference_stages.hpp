#pragma once
// find_differences, stage by stage; the benchmarks time the same functions.
// Every stage may raise what OpenCV raises.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "align/find_differences.hpp"

namespace ornivo::align {

// What the comparison of a pair at one placement found, pixel by pixel, in
// the base frame (CV_8U each). A search thresholds and groups these.
struct PreparedSearch::Maps {
  // How far a pixel lies outside what the other image has around it, in any
  // channel, in both directions (0 where it matches or is not covered).
  cv::Mat excess;
  // The same on lightness only, split by which side has more ink: the base
  // (removed) or the compare image (added).
  cv::Mat removed;
  cv::Mat added;
  // The pair's own noise on the excess scale, added to every tolerance.
  int noise_floor = 0;
  // The same, tile by tile (kLocalTile pixels square): how much a textured
  // part of a photo differs all over. A mark must stand out of its tile's.
  cv::Mat local_floor;
  // The smallest mark that counts, in pixels: a 6-point full stop at the
  // pair's resolution.
  int min_mark_pixels = 1;
  // Where a faint mark was compared again with its surroundings fitted
  // anew (blur along each axis, a sub-pixel shift): its excess then, 0
  // elsewhere. What a local misfit made is gone from it; an edit is not.
  cv::Mat confirmed;
};

// How match_appearance brought the pair together: which image it blurred and
// by how much, and the compare image's level map (empty when none).
struct Appearance {
  bool same_raster = false;
  double sigma = 0;
  bool on_base = true;
  cv::Mat levels;
};

// The compare image in the base frame as the workspace draws it (bilinear),
// white where it does not reach.
cv::Mat place_compare(const cv::Mat& compare, Placement placement, cv::Size base_size);

// Where an aligned compare image holds picture once placed, less a margin of
// `margin` pixels at its edges (resampled edge pixels are part picture, part
// fill); empty for a compare image without a border of its own.
cv::Mat placed_coverage(const DecodedPair& pair, Placement placement, int margin);

// Brings the pair to one appearance before they are compared: blurs the
// sharper image to the other's sharpness and maps the compare image's levels
// onto the base's, both fitted on bands across the covered part, then blurs
// both by `common_blur` pixels. A scan's soft edges and its grey paper and ink
// are not differences. A pair that is the same raster almost everywhere is
// left as it is, and true is returned.
bool match_appearance(cv::Mat& base, cv::Mat& placed, const cv::Mat& coverage, double common_blur,
                      Appearance* fitted = nullptr);

// Marks whose excess lies between `from` and what a tolerance would take
// alone are compared again in a small window round them, with the blur and
// the shift fitted to that window; `maps.confirmed` holds what remains.
// `base` and `compare` are the pair as decoded; the compare image is placed
// again only when there is something to look at.
void confirm_faint_marks(const cv::Mat& base, const cv::Mat& compare, Placement placement,
                         const Appearance& fitted, double common_blur, double dpi, int from,
                         PreparedSearch::Maps& maps);

// The per-pixel comparison in both directions with a neighbourhood tolerance
// of `radius` pixels (0 to 2).
PreparedSearch::Maps compare_pair(const cv::Mat& base, const cv::Mat& placed,
                                  const cv::Mat& coverage, double radius);

// The pair's own noise on the excess scale: what most tiles of the page stay
// under; 0 for the same raster.
int noise_floor(const cv::Mat& excess, const cv::Mat& coverage);

inline constexpr int kLocalTile = 32;
// A noise floor beyond this is no longer noise but a pair that differs all
// over; the floor stops here.
inline constexpr int kMostNoise = 64;
// Ground whose tiles mostly stay at or under this is plain (paper, flat
// colour); above it, textured.
inline constexpr int kPlainGround = 2;
// On textured ground a mark must cover this many smallest marks.
inline constexpr int kOnTexture = 4;
// On plain ground a mark of this many smallest marks counts without
// standing out of its tiles.
inline constexpr int kLongMark = 16;
// The faint band (from faint_share up to the whole noise floor) must be at
// least this wide for faint marks to be looked at again.
inline constexpr int kLeastFaintBand = 2;
// Per tile of kLocalTile pixels, the level most of its pixels stay under.
cv::Mat local_floor(const cv::Mat& excess);

// How much of the noise floor a faint mark must pass before it is fitted
// again (the tolerance comes on top).
int faint_share(int noise_floor);

// The area of a full stop of 6-point type at `dpi`, in pixels.
int smallest_mark_pixels(double dpi);

// The blur both images of a pair that is not the same raster get at `dpi`.
double common_blur(double dpi);

// The neighbourhood radius used at `dpi`.
double tolerance_radius(double dpi);

// Thresholds, drops marks below the smallest size and what the ignore
// rectangles cover, groups, and lists the regions with their kinds in
// reading order.
Differences group_regions(const PreparedSearch::Maps& maps, const DifferenceSettings& settings);

}  // namespace ornivo::align
