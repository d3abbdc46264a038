/*
 * Tells OpenCV's size-limit refusal from other decoding errors by the exception's own fields.
 */
#include "align/decode_limits.hpp"

#include <string>

#include <opencv2/core.hpp>

namespace ornivo::align {

// Both tests must hold, so another failed check in that function gives false.
bool is_over_pixel_budget(const cv::Exception& error) {
  return error.func == "validateInputImageSize" &&
         error.err.find("CV_IO_MAX_IMAGE") != std::string::npos;
}

}  // namespace ornivo::align
