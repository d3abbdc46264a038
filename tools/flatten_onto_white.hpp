#pragma once
// Intake of a file for alignment, as the workspace does it: a picture with
// transparency is composited onto opaque white and re-encoded as PNG, since
// the engine's decoder would drop the alpha and leave whatever colour hides
// under transparent pixels (black, for most scans of text). Everything else
// passes through byte for byte.

#include <cstdint>
#include <vector>

namespace ornivo::tools {

// Never throws; bytes the decoder cannot read are returned unchanged so that
// the engine reports them.
std::vector<std::uint8_t> flatten_onto_white(std::vector<std::uint8_t> file);

}  // namespace ornivo::tools
