#pragma once
// The engine with the decoding done by its caller, for a caller that must look
// at an input's pixels before the engine does (ornivo-align flattens
// transparency onto white) and should not decode it twice.

#include <functional>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"

namespace ornivo::align {

// `decode` runs inside the engine's error handling and must give both images
// as decode_images does (8-bit BGR, empty where undecodable, base first).
// `stop` as for align_images. Never throws.
AlignResult align_decoded(const std::function<ImagePair()>& decode, std::stop_token stop = {});

}  // namespace ornivo::align
