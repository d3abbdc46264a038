// The engine's decoding of image bytes, its reading of a file's stated
// resolution, and ornivo-align's intake, on any bytes. Run with a small pixel
// budget (scripts/run-fuzzers sets one), so that a header declaring a huge
// picture is refused as it is in the program.

#include <cstddef>
#include <cstdint>
#include <span>

#include <opencv2/imgcodecs.hpp>

#include "align/alignment_stages.hpp"
#include "align/image_resolution.hpp"
#include "decode_for_alignment.hpp"
#include "platform/decoding_start.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  ornivo::platform::prepare_decoding(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Header offsets come from the input: only the sanitizers see a stray read.
  if (const auto dpi = ornivo::align::declared_dpi(bytes);
      dpi && !(*dpi >= ornivo::align::kMinDeclaredDpi && *dpi <= ornivo::align::kMaxDeclaredDpi)) {
    __builtin_trap();
  }
  try {
    const cv::Mat engine = ornivo::align::decode_image(bytes, cv::IMREAD_COLOR);
    if (!engine.empty() && engine.type() != CV_8UC3) __builtin_trap();
  } catch (const cv::Exception&) {
    // A refusal by the decoder is an answer, not a finding.
  }
  try {
    const cv::Mat intake = ornivo::tools::decode_for_alignment(bytes);
    if (!intake.empty() && intake.type() != CV_8UC3) __builtin_trap();
  } catch (const cv::Exception&) {
  }
  return 0;
}
