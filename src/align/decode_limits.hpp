#pragma once
// How much picture a process of Ornivo's engine may decode, and where the
// decoders' scratch files go. Both are process-wide settings of OpenCV that it
// takes from the environment, so every program using the engine calls
// prepare_decoding() first thing in main().

#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

namespace ornivo::align {

inline constexpr std::string_view kPixelLimitVariable = "OPENCV_IO_MAX_IMAGE_PIXELS";
inline constexpr std::string_view kTempPathVariable = "OPENCV_TEMP_PATH";

// The memory this process may use: the machine's physical memory, or its
// control group's limit where that is lower.
std::uint64_t usable_memory_bytes();

// The most pixels one input may declare: an alignment holds both inputs at
// about 106 bytes a pixel each, and two inputs of this size take half of
// `memory_bytes`. Never above OpenCV's own ceiling of 2^30.
std::uint64_t decode_pixel_budget(std::uint64_t memory_bytes);

// Gives OpenCV the pixel budget (unless the environment already names one) and
// a private folder for its scratch files. OpenCV reads the pixel limit once,
// when it is loaded, so setting it means starting the program over: this may
// replace the process with a fresh copy of itself (same pid, same arguments).
// Call it before any other thread starts.
void prepare_decoding(char** argv);

// True for the decoders' refusal of an image whose declared size is over the
// budget (raised from the header, before any pixel is allocated).
bool is_over_pixel_budget(const cv::Exception& error);

// Removes the private scratch folder; for exits that skip atexit handlers.
void remove_decoding_scratch();

// Held around every decode. When the last decode of the process ends, files the
// decoders left in the private folder (they leave them when they fail) are
// removed, so none outlives the call that made it.
class DecodeScratchScope {
 public:
  DecodeScratchScope();
  ~DecodeScratchScope();
  DecodeScratchScope(const DecodeScratchScope&) = delete;
  DecodeScratchScope& operator=(const DecodeScratchScope&) = delete;
};

}  // namespace ornivo::align
