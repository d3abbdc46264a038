// ornivo-bench-inputs DIR: writes the benchmark pairs as NAME-base.png and
// NAME-compare.png, for measuring ornivo-align as a whole process.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "bench_inputs.hpp"

// Builds each recipe's pair in turn, writes its two images and then prints its name, so one pair
// at a time is held in memory.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << "Usage: ornivo-bench-inputs DIR\n"
                 "Write the benchmark pairs into DIR (made if missing) as NAME-base.png and\n"
                 "NAME-compare.png, and print each NAME.\n";
    // The flush brings out a failed write to standard output here, while it can still turn the
    // exit code into 2.
    return std::cout.flush() ? 0 : 2;
  }
  // A leading dash is refused so that a mistyped option does not become a folder name; ./-x still
  // works.
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::cerr << "usage: ornivo-bench-inputs DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& recipe : ornivo::bench::bench_pair_recipes()) {
    const auto pair = ornivo::bench::make_bench_pair(recipe);
    // The list holds pointers, so the image bytes are not copied; pair must outlive this loop.
    for (auto [suffix, bytes] :
         {std::pair{"-base.png", &pair.base}, std::pair{"-compare.png", &pair.compare}}) {
      std::ofstream(dir / (pair.name + suffix), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()),
                 static_cast<std::streamsize>(bytes->size()));
    }
    std::cout << pair.name << "\n";
  }
  return 0;
}
