// A program gets the decoders' pixel budget as it starts: the machine's, or the
// one its environment names; without starting over where the decoders ask for
// their limit (they do in this build), and by starting over where they do not.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "align/decode_limits.hpp"
#include "platform/machine_memory.hpp"
#include "support/declared_size.hpp"

namespace ornivo::platform {
namespace {

namespace fs = std::filesystem;

// What a probe printed (see start_probe.cpp), its lines joined by "|".
std::string run_probe(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string printed;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
  const int status = ::pclose(pipe);
  for (char& c : printed) {
    if (c == '\n') c = '|';
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printed += " (failed)";
  return printed;
}

TEST(DecodingStart, TheBudgetReachesTheDecodersBeforeMain) {
  const std::string budget = std::to_string(align::decode_pixel_budget(usable_memory_bytes()));
  const std::uint64_t pixels = std::stoull(budget);
  const fs::path dir = fs::temp_directory_path() / ("ornivo-start-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  };
  // One row over this machine's budget, and a picture of 100 × 100.
  const std::string over = write("over.png", testing::png_declaring(32768, pixels / 32768 + 1));
  const std::string small = write("small.png", testing::png_declaring(100, 100));

  const struct {
    const char* name;
    std::string command;
    std::string printed;
  } cases[] = {
      {"the machine's budget, without starting over",
       "env -u OPENCV_IO_MAX_IMAGE_PIXELS " ORNIVO_START_PROBE " " + over,
       "start_probe|" + budget + "|over budget|"},
      {"a limit in the environment wins",
       "env OPENCV_IO_MAX_IMAGE_PIXELS=1000 " ORNIVO_START_PROBE " " + small,
       "start_probe|1000|over budget|"},
      {"decoders that do not ask: the program starts over",
       "env -u OPENCV_IO_MAX_IMAGE_PIXELS " ORNIVO_START_PROBE_PLAIN, "exe|" + budget + "|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe(c.command), c.printed) << c.name;
  }
  fs::remove_all(dir);
}

// OpenCV raises on a limit it cannot read, while its libraries load: the
// program would abort before main(). It stops with a message instead.
TEST(DecodingStart, ALimitTheDecodersCannotReadStopsTheProgramWithAMessage) {
  for (const char* value :
       {"", "12K", "12 ", "-1", "1e6", "0x10", "12GB", "many", "18446744073709551616"}) {
    const std::string command = std::string("env 'OPENCV_IO_MAX_IMAGE_PIXELS=") + value +
                                "' " ORNIVO_START_PROBE " /nonexistent 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "'" << value << "': " << status;
    EXPECT_EQ(printed, std::string("start_probe: invalid OPENCV_IO_MAX_IMAGE_PIXELS '") + value +
                           "': expected a number of pixels, optionally followed by KB or MB\n");
  }
  // What OpenCV reads still reaches the program as it is.
  for (const char* value : {"12KB", "3mb", "007"}) {
    EXPECT_EQ(run_probe(std::string("env OPENCV_IO_MAX_IMAGE_PIXELS=") + value + " " +
                        ORNIVO_START_PROBE " /nonexistent"),
              std::string("start_probe|") + value + "| (failed)")
        << value;
  }
}

}  // namespace
}  // namespace ornivo::platform
