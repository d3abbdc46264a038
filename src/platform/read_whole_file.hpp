#pragma once
// Reading an input file whole.

#include <cstdint>
#include <string>
#include <vector>

namespace ornivo::platform {

// Reads a regular file to its end into `out`; false with the reason otherwise
// (a folder, a device, a FIFO, an empty file, a file that cannot be opened).
// Never waits for a writer.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& reason);

}  // namespace ornivo::platform
