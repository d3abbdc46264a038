#pragma once
// The decoders' scratch folder. Some of OpenCV's decoders write the bytes to a
// file first and leave it when they fail; they write where OPENCV_TEMP_PATH
// says, which is a private folder of the process that no file outlives.

#include <string_view>

namespace ornivo::platform {

inline constexpr std::string_view kTempPathVariable = "OPENCV_TEMP_PATH";

// Makes the private folder and names it to OpenCV; it is removed at exit and
// when the process is asked to stop (SIGTERM, SIGINT, SIGHUP left at their
// defaults). Without a folder OpenCV keeps its default one.
void make_decode_scratch();

// Removes the private folder; for exits that skip atexit handlers.
void remove_decoding_scratch();

// Held around every decode. When the last decode of the process ends, files the
// decoders left in the private folder are removed, so none outlives the call
// that made it.
class DecodeScratchScope {
 public:
  DecodeScratchScope();
  ~DecodeScratchScope();
  DecodeScratchScope(const DecodeScratchScope&) = delete;
  DecodeScratchScope& operator=(const DecodeScratchScope&) = delete;
};

}  // namespace ornivo::platform
