#pragma once
// The alignment engine: registers the compare image onto the base image and
// returns it as a PNG in the base image's pixel frame.

#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ornivo::align {

// One encoded raster image (PNG, JPEG, ... as the decoder reads it).
using EncodedImage = std::vector<std::uint8_t>;

// Why an alignment failed: one of the fixed texts below or a library message,
// always valid UTF-8.
struct CommandError {
  std::string message;
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

using AlignResult = std::expected<EncodedImage, CommandError>;

inline constexpr std::string_view kUndecodableImage = "无法解码图片";
inline constexpr std::string_view kTooFewKeypoints = "特征点不足";
inline constexpr std::string_view kTooFewMatches = "匹配点过少，无法对齐";
inline constexpr std::string_view kNoHomography = "无法计算变换矩阵";
// Our own text for the (so far never seen) case of the PNG encoder reporting
// failure without raising an error.
inline constexpr std::string_view kEncodeFailed = "无法编码图片";
// An input declares more pixels than this machine's memory allows decoding.
inline constexpr std::string_view kImageTooLarge = "图片尺寸过大，超出本机内存可处理的范围";
// The inputs would need more memory than the system can hand out now: refused
// before the heavy stages rather than killed in them.
inline constexpr std::string_view kNotEnoughMemory = "当前可用内存不足，无法处理这两张图片";
inline constexpr std::string_view kUnknownError =
    "Unspecified error, neither from OpenCV nor from std";
// The caller asked the run to stop (its stop token) and it did, at the next
// stage; never the text of a run that went on to its end.
inline constexpr std::string_view kAlignmentCancelled = "已取消对齐";

// The failure text of the exception being handled: the budget's own text for
// an image over it, else the error's text. Call it only inside a catch block.
std::string current_failure_text();

// Stateless and thread-safe: every call builds its own detector and matcher.
// A stop requested on `stop` is seen between the stages (decoding, the memory
// wait, each detection, matching, RANSAC, warp, encoding): the run then
// ends with kAlignmentCancelled. Never throws.
AlignResult align_images(std::span<const std::uint8_t> base, std::span<const std::uint8_t> compare,
                         std::stop_token stop = {});

}  // namespace ornivo::align
