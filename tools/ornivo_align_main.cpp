// ornivo-align BASE COMPARE OUT: registers COMPARE onto BASE and writes the
// result as PNG to OUT. Exit 0 on success, 1 when the alignment fails (the
// reason alone on standard error, nothing written), 2 for usage or file errors.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "align/align_images.hpp"
#include "align/memory_policy.hpp"
#include "flatten_onto_white.hpp"

namespace {

constexpr int kExitAlignFailed = 1;
constexpr int kExitUsage = 2;

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  out.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<bool>(in) || out.empty();
}

// Written beside the target and renamed into place, so OUT is either the old
// file or the complete new one, never a torn write.
bool write_file_atomically(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes, std::string& reason) {
  std::filesystem::path temp = path;
  temp += ".ornivo-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      reason = std::strerror(errno);
      return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      reason = std::strerror(errno);
      out.close();
      std::filesystem::remove(temp);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  if (error) {
    reason = error.message();
    std::filesystem::remove(temp, error);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ornivo::align::keep_freed_memory_for_reuse();
  if (argc != 4) {
    std::cerr
        << "usage: ornivo-align BASE COMPARE OUT\n"
           "Aligns the COMPARE image onto the BASE image and writes the result to OUT as PNG.\n";
    return kExitUsage;
  }
  const std::string base_path = argv[1];
  const std::string compare_path = argv[2];
  const std::filesystem::path out_path = argv[3];

  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
  for (auto [path, bytes] : {std::pair{&base_path, &base}, std::pair{&compare_path, &compare}}) {
    if (!read_file(*path, *bytes)) {
      std::cerr << "ornivo-align: cannot read " << *path << ": " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
  }
  base = ornivo::tools::flatten_onto_white(std::move(base));
  compare = ornivo::tools::flatten_onto_white(std::move(compare));

  auto result = ornivo::align::align_images(base, compare);
  base = {};
  compare = {};
  if (!result) {
    std::cerr << result.error().message << "\n";
    return kExitAlignFailed;
  }
  std::string reason;
  if (!write_file_atomically(out_path, *result, reason)) {
    std::cerr << "ornivo-align: cannot write " << out_path.string() << ": " << reason << "\n";
    return kExitUsage;
  }
  return 0;
}
