#pragma once
// One of our command-line tools run as a shell runs it, its output captured.

#include <filesystem>
#include <string>
#include <vector>

namespace ornivo::test {

struct CliRun {
  int exit_code = -1;  // -1 when the tool did not exit by itself
  std::string out;
  std::string err;
};

// Runs `program` with `args` (each quoted), its standard output and error
// written to files in `folder` and read back. A run that hangs fails instead:
// after `seconds` it is stopped and exits 124. `environment` goes before the
// command, e.g. "TMPDIR=/x".
CliRun run_cli(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder, int seconds = 120,
               const std::string& environment = "");

}  // namespace ornivo::test
