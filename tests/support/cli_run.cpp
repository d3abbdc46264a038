/*
 * Builds one shell command line, runs it to its end and returns the exit code with both captured
 * outputs.
 */
#include "support/cli_run.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ornivo::test {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

CliRun run_cli(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder, int seconds, const std::string& environment) {
  // The environment stands before timeout, which hands it on to the program.
  std::string command = environment + " timeout " + std::to_string(seconds) + " " + program;
  for (const auto& a : args) command += " '" + a + "'";
  const std::filesystem::path out = folder / "stdout.txt";
  const std::filesystem::path err = folder / "stderr.txt";
  command += " >'" + out.string() + "' 2>'" + err.string() + "'";
  // The output files have fixed names, so runs at the same time need separate folders.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

}  // namespace ornivo::test
