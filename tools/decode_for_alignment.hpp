#pragma once
// Intake of a file for alignment, as the workspace does it: a picture with
// transparency is composited onto opaque white, since the engine's decoder
// would drop the alpha and leave whatever colour hides under transparent
// pixels (black, for most scans of text). Everything else is decoded exactly
// as the engine decodes it.

#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

namespace ornivo::tools {

// 8-bit BGR, empty when the decoder reads nothing; throws what the decoder
// throws. Each file is decoded once, except a WebP, TIFF or BMP without
// transparency: those are looked at in full, then decoded as the engine does.
cv::Mat decode_for_alignment(std::span<const std::uint8_t> file);

// For tools that hand bytes on: a file with transparency becomes the PNG of it
// composited onto white; anything else (unreadable files included, which the
// engine then reports) comes back unchanged. Never throws.
std::vector<std::uint8_t> flatten_onto_white(std::vector<std::uint8_t> file);

}  // namespace ornivo::tools
