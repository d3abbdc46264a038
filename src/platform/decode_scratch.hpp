#pragma once
// The decoders' scratch folder. Some of OpenCV's decoders write the bytes to a
// file first and leave it when they fail; they write where OPENCV_TEMP_PATH
// says, which is a private folder of the process that no file outlives.

#include <cstdint>
#include <span>
#include <string_view>

namespace ornivo::platform {

inline constexpr std::string_view kTempPathVariable = "OPENCV_TEMP_PATH";

// Names the private folder to OpenCV (ornivo-decode-<pid>-<random> in the temp
// folder) and removes the folders that processes of this user which no longer
// exist left there. The folder itself is made by the first decode that needs
// one; it is removed at exit and when the process is asked to stop (SIGTERM,
// SIGINT, SIGHUP left at their defaults). Called before any other thread
// starts. Without a temp folder OpenCV keeps its default one.
void make_decode_scratch();

// Removes the private folder; for exits that skip atexit handlers.
void remove_decoding_scratch();

// Held around every decode. When the last decode of the process ends, files the
// decoders left in the private folder are removed, so none outlives the call
// that made it. Given the bytes, the folder is made only when their decoder
// cannot read from memory; without them it is made in any case.
class DecodeScratchScope {
 public:
  DecodeScratchScope();
  explicit DecodeScratchScope(std::span<const std::uint8_t> bytes);
  ~DecodeScratchScope();
  DecodeScratchScope(const DecodeScratchScope&) = delete;
  DecodeScratchScope& operator=(const DecodeScratchScope&) = delete;
};

// Whether OpenCV decodes these bytes straight from memory (PNG, JPEG, TIFF,
// WebP, BMP, by their signatures), needing no scratch file.
bool decodes_from_memory(std::span<const std::uint8_t> bytes);

}  // namespace ornivo::platform
