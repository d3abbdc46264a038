// Build step: compresses every file of the interface build's output folder
// into one brotli stream each and writes the C++ source of the asset table.
//
//   ornivo-embed-assets <dist folder> <output .cpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/index-1a2b3c4d.js"
  std::vector<std::uint8_t> stream;
};

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// The request path as a C++ string literal: only printable ASCII is written
// as is.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dist folder> <output .cpp>\n", argv[0]);
    return 2;
  }
  const fs::path dist = argv[1];
  std::error_code error;
  if (!fs::is_directory(dist, error)) {
    std::fprintf(stderr, "ornivo-embed-assets: %s is not a folder\n", dist.c_str());
    return 1;
  }

  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    File file;
    file.path = "/" + item.path().lexically_relative(dist).generic_string();
    std::vector<std::uint8_t> bytes;
    if (!read_file(item.path(), bytes) || !compress(bytes, file.stream)) {
      std::fprintf(stderr, "ornivo-embed-assets: cannot read or compress %s\n",
                   item.path().c_str());
      return 1;
    }
    files.push_back(std::move(file));
  }
  std::ranges::sort(files, {}, &File::path);

  std::string out;
  out += "// Made by ornivo-embed-assets from the interface build. Do not edit.\n";
  out += "#include <cstdint>\n\n#include \"host/asset_table.hpp\"\n\n";
  out += "namespace ornivo::host {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "// " + files[i].path + "\n";
    out += "constexpr std::uint8_t kFile" + std::to_string(i) + "[] = {";
    const auto& stream = files[i].stream;
    for (std::size_t b = 0; b < stream.size(); ++b) {
      if (b % 24 == 0) out += "\n   ";
      out += " " + std::to_string(stream[b]) + ",";
    }
    out += "\n};\n\n";
  }
  out += "constexpr AssetEntry kTable[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "    {" + literal(files[i].path) + ", kFile" + std::to_string(i) + "},\n";
  }
  if (files.empty()) out += "    {},\n";
  out += "};\n\n}  // namespace\n\n";
  out += "AssetTable embedded_asset_table() { return AssetTable(kTable, " +
         std::to_string(files.size()) + "); }\n\n}  // namespace ornivo::host\n";

  // Written only when changed, so an unchanged interface rebuilds nothing.
  const fs::path output = argv[2];
  std::vector<std::uint8_t> previous;
  if (fs::exists(output) && read_file(output, previous) &&
      std::equal(previous.begin(), previous.end(), out.begin(), out.end())) {
    return 0;
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::fprintf(stderr, "ornivo-embed-assets: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
