// Build step: turns the 32-pixel packaging icon into the window icon's raw
// RGBA bytes and writes them as C++ source.
//
//   ornivo-embed-icon <32x32.png> <output .cpp>

#include <cstdio>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <32x32.png> <output .cpp>\n", argv[0]);
    return 2;
  }
  cv::Mat image;
  try {
    image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception& error) {
    std::fprintf(stderr, "ornivo-embed-icon: %s\n", error.what());
    return 1;
  }
  if (image.empty() || image.cols != 32 || image.rows != 32 || image.depth() != CV_8U ||
      image.channels() != 4) {
    std::fprintf(stderr, "ornivo-embed-icon: %s is not a 32x32 PNG with 8-bit RGBA\n", argv[1]);
    return 1;
  }
  cv::Mat rgba;
  cv::cvtColor(image, rgba, cv::COLOR_BGRA2RGBA);

  std::string out;
  out += "// Made by ornivo-embed-icon from icons/32x32.png. Do not edit.\n";
  out += "#include <cstdint>\n\n#include \"host/window_icon.hpp\"\n\n";
  out += "namespace ornivo::host {\n\nnamespace {\n\n";
  out += "constexpr std::uint8_t kPixels[WindowIcon::kByteCount] = {";
  for (int y = 0; y < rgba.rows; ++y) {
    const std::uint8_t* row = rgba.ptr<std::uint8_t>(y);
    for (int x = 0; x < rgba.cols * 4; ++x) {
      if (x % 32 == 0) out += "\n   ";
      out += " " + std::to_string(row[x]) + ",";
    }
  }
  out += "\n};\n\n}  // namespace\n\n";
  out += "WindowIcon embedded_window_icon() { return WindowIcon{std::span(kPixels)}; }\n\n";
  out += "}  // namespace ornivo::host\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::fprintf(stderr, "ornivo-embed-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
