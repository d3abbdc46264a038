#pragma once
// Reads the arguments of `find_differences` from the payload text and the byte
// arrays that came beside it.

#include <expected>
#include <string>

#include "align/find_differences.hpp"
#include "host/align_args_decoder.hpp"

namespace ornivo::host {

struct DifferenceArgs {
  AlignArgs images;
  align::Placement placement;  // x and y in base pixels, scale as a factor
  align::DifferenceSettings settings;
};

// `baseImgBytes` and `compareImgBytes` as for align_images, then the compare
// layer's `x`, `y` and `scale` (in percent, as the workspace keeps it), the
// whole number `tolerance`, and optionally the whole number `groupDistance`.
// Values of the right kind but out of range are left for the engine to refuse
// with its own texts.
std::expected<DifferenceArgs, std::string> decode_difference_args(
    std::string& payload, std::span<shell::ByteArg> byte_args = {});

}  // namespace ornivo::host
