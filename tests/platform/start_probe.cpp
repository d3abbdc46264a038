// A program that starts as Ornivo's programs do, for decoding_start_test. It
// prints the name the system gives the process (/proc/self/comm: "exe" once it
// started over through /proc/self/exe) and the pixel limit in its
// environment; built with the decoders, it then prints how they take the file
// it is given: "over budget" (refused from its header), "undecodable" or
// "decoded".

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "align/decode_limits.hpp"
#include "platform/decoding_start.hpp"

#ifdef ORNIVO_PROBE_DECODES
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "platform/read_whole_file.hpp"
#endif

int main([[maybe_unused]] int argc, char** argv) {
  ornivo::platform::prepare_decoding(argv);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  const char* limit = std::getenv(std::string(ornivo::align::kPixelLimitVariable).c_str());
  std::cout << name << "\n" << (limit ? limit : "") << "\n";
#ifdef ORNIVO_PROBE_DECODES
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (argc < 2 || !ornivo::platform::read_whole_file(argv[1], bytes, reason)) return 2;
  try {
    std::cout << (cv::imdecode(bytes, cv::IMREAD_COLOR).empty() ? "undecodable" : "decoded")
              << "\n";
  } catch (const cv::Exception& error) {
    std::cout << (ornivo::align::is_over_pixel_budget(error) ? "over budget" : error.what())
              << "\n";
  }
#endif
  return 0;
}
