#pragma once
// The JSON texts with which a command call is answered.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "align/align_images.hpp"

namespace ornivo::host {

// The bytes as a compact JSON array: "[137,80,78]", no spaces (the writer the
// shell uses for call frames too).
std::string write_byte_array(std::span<const std::uint8_t> bytes);

// {"message":"..."}: an engine failure as the page receives it.
std::string command_error_record(const align::CommandError& error);

// A plain JSON string literal: the bridge's own failures.
std::string json_string(std::string_view text);

}  // namespace ornivo::host
