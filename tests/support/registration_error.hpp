#pragma once

#include <opencv2/core.hpp>

namespace ornivo::testing {

// How far an aligned picture sits from the base, in pixels: the largest
// residual shift that phase correlation finds in the four quadrants. Rotation
// or scale left over shows up as quadrants shifted in different directions.
double worst_quadrant_shift(const cv::Mat& aligned, const cv::Mat& base);

}  // namespace ornivo::testing
