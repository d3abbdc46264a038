#pragma once
// The JSON texts with which a command call is answered.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "align/align_images.hpp"
#include "align/find_differences.hpp"

namespace ornivo::host {

// The bytes as a compact JSON array: "[137,80,78]", no spaces (the writer the
// shell uses for call frames too).
std::string write_byte_array(std::span<const std::uint8_t> bytes);

// {"message":"..."}: an engine failure as the page receives it.
std::string command_error_record(const align::CommandError& error);

// {"regions":[{"x","y","width","height","pixels","kind"},...],"changedPixels":N,
//  "counts":{"removed","added","changed"},"pairKey":"..."}: the answer of
// find_differences and refine_differences, regions in reading order, kinds
// named by align::kind_name. pairKey only when one is given (ornivo-diff has
// none).
std::string difference_record(const align::Differences& found, std::string_view pair_key = {});

// A plain JSON string literal: the bridge's own failures.
std::string json_string(std::string_view text);

}  // namespace ornivo::host
