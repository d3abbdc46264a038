#pragma once
// How much picture a process of Ornivo's engine may decode. OpenCV takes the
// limit from the environment; platform::prepare_decoding() puts this
// machine's budget there (see platform/decoding_start.hpp).

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace cv {
class Exception;
}

namespace ornivo::align {

inline constexpr std::string_view kPixelLimitVariable = "OPENCV_IO_MAX_IMAGE_PIXELS";

// The most pixels one input may declare: an alignment holds both inputs at
// about 106 bytes a pixel each, and two inputs of this size take half of
// `memory_bytes`. Never above OpenCV's own ceiling of 2^30. Plain arithmetic:
// the start-up computes it while the libraries load.
constexpr std::uint64_t decode_pixel_budget(std::uint64_t memory_bytes) {
  // Measured peak of one alignment per pixel of one input (grey and colour
  // copies, the detector's scale space, descriptors, the warped image and its
  // PNG).
  constexpr std::uint64_t kBytesPerInputPixel = 106;
  constexpr std::uint64_t kOpenCvPixelCeiling = std::uint64_t{1} << 30;
  const std::uint64_t budget = memory_bytes / 2 / (2 * kBytesPerInputPixel);
  return std::clamp<std::uint64_t>(budget, 1, kOpenCvPixelCeiling);
}

// True for the decoders' refusal of an image whose declared size is over the
// budget (raised from the header, before any pixel is allocated).
bool is_over_pixel_budget(const cv::Exception& error);

}  // namespace ornivo::align
