#pragma once
// Pictures drawn for tests and benchmarks: rich in features, deterministic.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::testing {

// A printed page: lines of word-like strokes in a few sizes, rules and boxes,
// black on white (8-bit BGR).
cv::Mat draw_document_page(cv::Size size, std::uint64_t variant = 1);

// A photo-like picture: smooth colour gradients, overlapping shapes and fine
// texture (8-bit BGR).
cv::Mat draw_photo(cv::Size size, std::uint64_t variant = 1);

std::vector<std::uint8_t> encode(const cv::Mat& image, const char* ext = ".png",
                                 const std::vector<int>& params = {});
cv::Mat decode_unchanged(const std::vector<std::uint8_t>& bytes);

// Warps with white outside, as a scanner would see paper.
cv::Mat warp_onto_white(const cv::Mat& image, const cv::Mat& homography, cv::Size size);

}  // namespace ornivo::testing
