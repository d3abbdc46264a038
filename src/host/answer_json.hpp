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

// {"regions":[{"x","y","width","height","pixels"},...],"changedPixels":N}:
// the answer of find_differences, regions in reading order.
std::string difference_record(const align::Differences& found);

// A plain JSON string literal: the bridge's own failures.
std::string json_string(std::string_view text);

}  // namespace ornivo::host
