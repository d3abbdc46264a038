// ornivo-align [--dpi D] [--page N] BASE [--page N] COMPARE OUT: registers
// COMPARE (or a page of it) onto BASE and writes the result as PNG to OUT.
// Exit 0 on success, 1 when the alignment fails (the reason alone on standard
// error, nothing written), 2 for usage or file errors.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/align_decoded.hpp"
#include "align/align_images.hpp"
#include "align/find_differences.hpp"
#include "decode_for_alignment.hpp"
#include "paged_input.hpp"
#include "platform/atomic_file.hpp"
#include "platform/decoding_start.hpp"
#include "platform/memory_policy.hpp"
#include "platform/read_whole_file.hpp"
#include "platform/silenced_standard_error.hpp"

namespace {

namespace fs = std::filesystem;

// Reads both inputs whole, turns them into two decoded pictures and hands those to the engine,
// whose answer is the finished file's bytes. There are two ways to the pictures: pages_of for
// documents or when a page option was given, decode_for_alignment for two plain images. Both end
// in one result, so the failure handling after them is shared. OUT is touched only by the last
// step, hence a failure before it leaves the old file in place.
constexpr int kExitAlignFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: ornivo-align BASE COMPARE OUT\n"
    "  or:  ornivo-align [--dpi D] [--page N] BASE [--page N] COMPARE OUT\n"
    "Align the COMPARE image onto the BASE image and write the result to OUT as PNG.\n"
    "\n"
    "The result has the size of BASE; what COMPARE does not cover is white.\n"
    "Transparent images are flattened onto white first. OUT is replaced only by\n"
    "the complete result.\n"
    "\n"
    "BASE and COMPARE may be documents (PDF, or TIFF of several pages):\n"
    "      --page N   take page N of the input named next (default 1)\n"
    "      --dpi D    render PDF pages at D dots per inch (10 to 10000, default 300)\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the aligned image was written to OUT\n"
    " 1  the images could not be aligned; the reason alone on standard error,\n"
    "    OUT left as it was\n"
    " 2  usage or file errors\n";

constexpr const char* kVersionText = "ornivo-align (Ornivo) " ORNIVO_VERSION "\n";

constexpr const char* kShortUsage =
    "usage: ornivo-align BASE COMPARE OUT\n"
    "Aligns the COMPARE image onto the BASE image and writes the result to OUT as PNG.\n";

// Succeeds only when the whole text is one int: "12" passes, while "12x", "+12", " 12", an empty
// text and a number too large for int give nothing. A minus sign is accepted, so callers check the
// range themselves.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Operands {
  std::vector<std::string> files;
  // The index is the input's place in `files`: 0 for BASE, 1 for COMPARE.
  int pages[2] = {1, 1};  // of BASE and COMPARE, from 1
  std::optional<int> dpi;
  bool paged = false;  // --page or --dpi given
};

// Empty on success, else the trouble. --page applies to the input named next.
std::string parse(int argc, char** argv, Operands& operands) {
  // The last --page value not yet claimed by an input.
  std::optional<int> pending_page;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only arguments starting with two dashes are split, so a file named a=b.png stays whole.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    if (name != "--page" && name != "--dpi") {
      // The file is not yet added, so the size is its own index. With "--page 2 A B OUT", A takes
      // page 2 and B keeps 1; the bound keeps OUT from writing past the array.
      if (pending_page && operands.files.size() < 2)
        operands.pages[operands.files.size()] = *pending_page;
      pending_page.reset();
      operands.files.emplace_back(arg);
      continue;
    }
    if (!value) {
      if (i + 1 == argc) return "option '" + std::string(name) + "' requires an argument";
      // Steps over the value, which would otherwise be read as a file on the next turn.
      value = argv[++i];
    }
    const auto number = whole_number(*value);
    // Either option sends even two plain images through pages_of.
    operands.paged = true;
    if (name == "--page") {
      if (!number || *number < 1) return "invalid page '" + std::string(*value) + "'";
      pending_page = *number;
    } else {
      if (!number || ornivo::align::dpi_error(*number)) {
        return "invalid value '" + std::string(*value) + "' for '--dpi': 10 to 10000 expected";
      }
      operands.dpi = *number;
    }
  }
  if (pending_page) return "'--page' must come before the input it names";
  if (operands.files.size() != 3) return "expected BASE COMPARE OUT";
  return {};
}

// The pages asked for, each as the engine decodes an image.
std::expected<ornivo::align::ImagePair, ornivo::align::CommandError> pages_of(
    std::vector<std::uint8_t> base, std::vector<std::uint8_t> compare, const Operands& operands) {
  ornivo::align::ImagePair images;
  // Pointers let one loop serve both inputs, BASE first, so an error in BASE is reported before
  // COMPARE is opened.
  cv::Mat* into[2] = {&images.base, &images.compare};
  std::vector<std::uint8_t>* bytes[2] = {&base, &compare};
  for (int i = 0; i < 2; ++i) {
    // The opened input lives for one turn of the loop, so the first is closed before the second is
    // opened.
    auto input = ornivo::tools::PagedInput::open(std::move(*bytes[i]));
    if (!input) return std::unexpected(std::move(input.error()));
    // Pages count from 1 on the command line and from 0 here.
    auto page =
        input->page(operands.pages[i] - 1, operands.dpi.value_or(ornivo::document::kDefaultPdfDpi));
    if (!page) return std::unexpected(std::move(page.error()));
    *into[i] = std::move(page->image);
  }
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  ornivo::platform::prepare_decoding(argv);
  ornivo::platform::keep_freed_memory_for_reuse();
  if (argc == 2 &&
      (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "--version")) {
    // Recognised only as the sole argument. The stream is flushed before it is tested, so output
    // that could not be written gives exit status 2.
    std::cout << (std::string_view(argv[1]) == "--help" ? kHelp : kVersionText) << std::flush;
    return std::cout ? 0 : kExitUsage;
  }
  Operands operands;
  if (const std::string trouble = parse(argc, argv, operands); !trouble.empty()) {
    // Without options, the usage alone, as it always was.
    if (operands.paged) std::cerr << "ornivo-align: " << trouble << "\n";
    std::cerr << kShortUsage;
    return kExitUsage;
  }
  const std::string base_path = operands.files[0];
  const std::string compare_path = operands.files[1];
  const fs::path out_path = operands.files[2];

  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
  for (auto [path, bytes] : {std::pair{&base_path, &base}, std::pair{&compare_path, &compare}}) {
    std::string reason;
    if (!ornivo::platform::read_whole_file(*path, *bytes, reason)) {
      std::cerr << "ornivo-align: cannot read " << *path << ": " << reason << "\n";
      return kExitUsage;
    }
  }

  ornivo::align::AlignResult result;
  // Documents, or pages asked for: the pages are rendered first.
  if (operands.paged || ornivo::document::document_kind(base) ||
      ornivo::document::document_kind(compare)) {
    // Standard error is silent only until the end of this branch; the messages further down are
    // printed after it is restored.
    const ornivo::platform::SilencedStandardError quiet;
    auto images = pages_of(std::move(base), std::move(compare), operands);
    if (images) {
      result = ornivo::align::align_decoded([&] { return std::move(*images); });
    } else {
      // The error is put into the same result an alignment gives, so one set of checks below
      // serves both branches.
      result = std::unexpected(std::move(images.error()));
    }
  } else {
    const ornivo::platform::SilencedStandardError quiet;
    // Base first: a decoder error on it is the answer, as in the engine.
    result = ornivo::align::align_decoded([&] {
      ornivo::align::ImagePair images;
      images.base = ornivo::tools::decode_for_alignment(base);
      images.compare = ornivo::tools::decode_for_alignment(compare);
      base = {};
      compare = {};
      return images;
    });
  }
  base = {};
  compare = {};
  // Asking for a missing page is a usage error, not a failed alignment, so it gets the program's
  // name in front and status 2. It is told apart by its message text alone, so this test must come
  // before the general one.
  if (!result && result.error().message == ornivo::document::kNoSuchPage) {
    std::cerr << "ornivo-align: " << result.error().message << "\n";
    return kExitUsage;
  }
  if (!result) {
    std::cerr << result.error().message << "\n";
    return kExitAlignFailed;
  }
  if (const auto written = ornivo::platform::write_file_atomically(out_path, *result); !written) {
    std::cerr << "ornivo-align: cannot write " << out_path.string() << ": " << written.error()
              << "\n";
    return kExitUsage;
  }
  return 0;
}
