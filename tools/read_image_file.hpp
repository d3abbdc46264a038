#pragma once
// What the command-line tools share around the engine: reading an input file
// whole, and keeping the decoders' own warnings off standard error.

#include <cstdint>
#include <string>
#include <vector>

namespace ornivo::tools {

// Reads a regular file to its end; false with the reason otherwise (a folder,
// a device, a file that cannot be opened).
bool read_image_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& reason);

// Standard error goes nowhere while one of these lives.
class SilencedStandardError {
 public:
  SilencedStandardError();
  ~SilencedStandardError();
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;

 private:
  int saved_;
};

}  // namespace ornivo::tools
