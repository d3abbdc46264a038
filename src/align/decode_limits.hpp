#pragma once
// How much picture a process of Ornivo's engine may decode. OpenCV takes the
// limit from the environment; platform::prepare_decoding() puts this
// machine's budget there (see platform/decoding_start.hpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cv {
class Exception;
}

namespace ornivo::align {

inline constexpr std::string_view kPixelLimitVariable = "OPENCV_IO_MAX_IMAGE_PIXELS";

// The most pixels one input may declare: an alignment holds both inputs at
// about 32 bytes a pixel each, and two inputs of this size take half of
// `memory_bytes`. Never above OpenCV's own ceiling of 2^30. Plain arithmetic:
// the start-up computes it while the libraries load.

// Measured peak of one alignment per pixel of one input (grey and colour
// copies, the level the detector is building, descriptors, the warped image
// and its PNG): 25 to 27.5 on pages and photos of 8.7 and 12 MP, 22 on an A4
// page at 600 dpi; with some to spare.
inline constexpr std::uint64_t kAlignmentBytesPerInputPixel = 32;
// The same for a search for differences (the decoded pair, the placed compare
// image, both softened, their lightness, the maps the search keeps and the
// labels of their connected parts): about 10 measured on an A4 scan and a
// 12 MP photo, with room for pictures with many changed parts.
inline constexpr std::uint64_t kDifferenceBytesPerInputPixel = 16;

constexpr std::uint64_t decode_pixel_budget(std::uint64_t memory_bytes) {
  constexpr std::uint64_t kOpenCvPixelCeiling = std::uint64_t{1} << 30;
  const std::uint64_t budget = memory_bytes / 2 / (2 * kAlignmentBytesPerInputPixel);
  return std::clamp<std::uint64_t>(budget, 1, kOpenCvPixelCeiling);
}

// What an operation of `bytes_per_input_pixel` still takes once both inputs
// are decoded (8-bit BGR, which the available memory already counts).
constexpr std::uint64_t bytes_still_needed(std::uint64_t bytes_per_input_pixel,
                                           std::uint64_t base_pixels,
                                           std::uint64_t compare_pixels) {
  constexpr std::uint64_t kDecodedBytesPerPixel = 3;
  return (bytes_per_input_pixel - kDecodedBytesPerPixel) * (base_pixels + compare_pixels);
}

// True for the decoders' refusal of an image whose declared size is over the
// budget (raised from the header, before any pixel is allocated).
bool is_over_pixel_budget(const cv::Exception& error);

}  // namespace ornivo::align
