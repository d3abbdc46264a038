// ornivo-bench-document-pair DIR PAGES: writes DIR/base.pdf, PAGES A4 pages of
// 10-point text drawn with cairo, and DIR/edited.pdf, the same with a word
// changed on every 25th page (from the 3rd), for timing ornivo-diff on
// documents.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "support/document_files.hpp"

int main(int argc, char** argv) {
  int pages = 0;
  if (argc != 3 ||
      std::from_chars(argv[2], argv[2] + std::string_view(argv[2]).size(), pages).ec !=
          std::errc() ||
      pages < 1) {
    std::cerr << "usage: ornivo-bench-document-pair DIR PAGES\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<ornivo::test::PdfPage> base;
  for (int page = 0; page < pages; ++page) {
    base.push_back({.lines = ornivo::test::prose_lines(page, 52)});
  }
  std::vector<ornivo::test::PdfPage> edited = base;
  int edits = 0;
  for (int page = 2; page < pages; page += 25, ++edits) {
    std::string& line = edited[std::size_t(page)].lines[10];
    line.replace(line.find(' ') + 1, 4, "EDIT");
  }
  ornivo::test::write_file(folder / "base.pdf", ornivo::test::pdf_bytes(base));
  ornivo::test::write_file(folder / "edited.pdf", ornivo::test::pdf_bytes(edited));
  std::cout << folder.string() << ": base.pdf and edited.pdf, " << pages << " pages, " << edits
            << " edited\n";
  return 0;
}
