#pragma once
// Replacing a file so that readers see the old file or the complete new one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ornivo::platform {

// Written to a temporary file of its own, created exclusively beside `path`,
// then renamed into place: `path` is either the old file or the complete new
// one, writers that share `path` never write into each other's file, and a
// link planted at a predictable name redirects nothing. The new file has the
// usual permissions of a new file (0666 less the umask). The failure is the
// system's reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

}  // namespace ornivo::platform
