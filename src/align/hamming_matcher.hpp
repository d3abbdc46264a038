#pragma once
// The cross-checked brute-force Hamming matching of the engine, computed with
// hardware popcount. Returns exactly what cv::BFMatcher(NORM_HAMMING,
// crossCheck = true) returns from match(query) after add({train}), as the
// tests confirm against it: query j and train i match when i is the nearest
// train descriptor of j and j the nearest query descriptor of i, "nearest"
// taking the lowest index among equal distances in both directions; matches
// are listed by query index, imgIdx 0, the distance as a float.

#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::align {

// How the distances are computed; every path gives the same matches.
enum class PopcountPath {
  kAvx512,    // AVX-512 VPOPCNTDQ, eight train descriptors per register
  kAvx2,      // AVX2 nibble lookup, four train descriptors per register
  kPopcnt,    // the 64-bit POPCNT instruction, one pair at a time
  kPortable,  // std::popcount as the compiler builds it for the target
};

std::string_view path_name(PopcountPath path);

// The paths this processor can run, fastest first (kPortable always last).
std::vector<PopcountPath> supported_popcount_paths();

// Both matrices CV_8U with the same number of columns (or either empty, which
// gives no matches). Uses OpenCV's worker threads, split over the train
// descriptors, then over the query descriptors. Throws cv::Exception on unusable input, as the
// library does.
std::vector<cv::DMatch> cross_check_match(const cv::Mat& query, const cv::Mat& train);

// The same with a chosen path; the path must be one of supported_popcount_paths().
std::vector<cv::DMatch> cross_check_match(const cv::Mat& query, const cv::Mat& train,
                                          PopcountPath path);

}  // namespace ornivo::align
