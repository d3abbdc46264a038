#pragma once
// Writing an output so that readers see the old file or the complete new one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ornivo::platform {

// Where `path` names a regular file, or nothing yet, the bytes go to a
// temporary file of their own beside it, which is then renamed into place:
// `path` is either the old file or the complete new one, and writers that
// share `path` never write into each other's file. Where the file system
// allows it the temporary file has no name until it is complete, so a killed
// run leaves nothing; otherwise a stop signal removes it. A symbolic link is
// followed to its end and its target replaced, the link kept. An existing file
// keeps its mode, and its owner where the process may set it; a new one has
// the usual permissions (0666 less the umask). A character device or a FIFO
// (/dev/null, /dev/stdout, a pipe) is written through, never replaced; a
// folder or any other kind of file is refused. The failure is the reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

}  // namespace ornivo::platform
