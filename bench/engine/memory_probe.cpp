// ornivo-memory-probe MODE BASE COMPARE: what one alignment leaves in memory.
//   detect-side-by-side, detect-one-after-the-other: only the two detections,
//     for reading the peak under /usr/bin/time -v;
//   idle: the engine called from a worker thread as the window calls it, with
//     the window's memory policy; prints the resident memory after the call
//     and after the freed memory is given back;
//   idle-default-allocator: the same without the policy.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"
#include "platform/memory_policy.hpp"

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ornivo-memory-probe detect-side-by-side|detect-one-after-the-other|idle|"
                 "idle-default-allocator BASE COMPARE\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "idle-default-allocator") ornivo::platform::keep_freed_memory_for_reuse();
  const std::vector<std::uint8_t> base = read_file(argv[2]);
  const std::vector<std::uint8_t> compare = read_file(argv[3]);
  namespace align = ornivo::align;
  if (mode.rfind("detect-", 0) == 0) {
    const align::ImagePair grey = align::to_grey(align::decode_images(base, compare));
    const auto order = mode == "detect-side-by-side" ? align::DetectionOrder::kSideBySide
                                                     : align::DetectionOrder::kOneAfterTheOther;
    const align::FeaturePair features = align::detect_features(grey, order);
    std::cout << features.base.keypoints.size() << " " << features.compare.keypoints.size()
              << " keypoints\n";
    return 0;
  }
  const long before = resident_kib();
  std::thread worker([&] {
    const align::AlignResult result = align::align_images(base, compare);
    if (!result) std::cerr << result.error().message << "\n";
  });
  worker.join();
  const long after = resident_kib();
  ornivo::platform::return_freed_memory();
  const long returned = resident_kib();
  std::cout << "resident MiB before " << before / 1024 << ", after the call " << after / 1024
            << ", after giving freed memory back " << returned / 1024 << "\n";
  return 0;
}
