// ornivo-difference-corpus make DIR | check DIR: the corpus the difference
// finder is measured on. `make` draws Latin, CJK, table and photo pages with
// real fonts, one edit per copy, each delivered clean and scanned, plus the
// unedited copies; `check` runs the engine on every case and prints the table.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "difference_corpus/check_corpus.hpp"
#include "difference_corpus/corpus.hpp"

namespace {

// Goes to standard output for --help, and to standard error after the message of a usage error.
constexpr std::string_view kUsage =
    "Usage: ornivo-difference-corpus make DIR [--seed N] [--dpi 150|300]... [--pages LIST]\n"
    "                                         [--size W,H] [--no-edited-scans]\n"
    "       ornivo-difference-corpus check DIR [--json] [--tolerance T] [--only TEXT]\n"
    "\n"
    "make   writes the corpus into DIR: pages (latin, cjk, table, photo; LIST picks some,\n"
    "       comma-separated) at each --dpi (default 150 and 300) on a sheet of W x H mm\n"
    "       (default 148,210: half of A4), copies with one edit each, clean and scanned, the\n"
    "       unedited copies (clean, JPEG re-export, scan) and DIR/manifest.json. --seed (default\n"
    "       1) picks the text and where the edits go.\n"
    "check  runs the difference finder on every case of DIR (those whose id contains TEXT\n"
    "       with --only) with tolerance T (default 10) and prints a line per case, the table\n"
    "       by kind of edit, delivery and resolution, the totals and the goals; --json prints\n"
    "       the same as JSON. Exits 0 whatever the results, 2 on trouble.\n";

// True only if the whole text is a number that fits T: "150" passes, while "150x", "+150", " 150"
// and "" fail. On failure out may already hold the leading digits, so callers must not use it
// then.
template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Returns the exit code 2, so a caller can report and leave in one statement.
int usage_error(std::string_view what) {
  std::cerr << "ornivo-difference-corpus: " << what << "\n" << kUsage;
  return 2;
}

int make(const std::vector<std::string_view>& args) {
  ornivo::corpus::MakeOptions options;
  // Collected apart from options.dpis so that the first --dpi replaces the default resolutions and
  // further ones add to it.
  std::vector<double> dpis;
  std::string dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An option that comes last without its value matches no branch that needs one and ends as an
    // unexpected argument.
    const bool has_value = i + 1 < args.size();
    if (arg == "--seed" && has_value) {
      if (!parse_number(args[++i], options.seed)) return usage_error("--seed takes a whole number");
    } else if (arg == "--dpi" && has_value) {
      int dpi = 0;
      if (!parse_number(args[++i], dpi) || (dpi != 150 && dpi != 300)) {
        return usage_error("--dpi takes 150 or 300");
      }
      dpis.push_back(dpi);
    } else if (arg == "--pages" && has_value) {
      // A later --pages replaces an earlier one instead of adding to it.
      options.pages.clear();
      std::string_view list = args[++i];
      while (!list.empty()) {
        const std::string_view page = list.substr(0, list.find(','));
        // Removes the name and its comma: "latin,cjk" leaves "cjk". The last name has no comma, so
        // min() keeps the removal within the list: min(3, 4) for "cjk". An empty name, as in
        // "latin,,cjk", is refused below.
        list.remove_prefix(std::min(list.size(), page.size() + 1));
        if (page != "latin" && page != "cjk" && page != "table" && page != "photo") {
          return usage_error("--pages takes latin, cjk, table and photo");
        }
        options.pages.emplace_back(page);
      }
    } else if (arg == "--size" && has_value) {
      const std::string_view size = args[++i];
      const std::size_t comma = size.find(',');
      double w = 0;
      double h = 0;
      // The missing comma is tested first, so the text is split only where there is one. "148,210"
      // gives w = 148 and h = 210; 60 and 420 themselves are allowed.
      if (comma == std::string_view::npos || !parse_number(size.substr(0, comma), w) ||
          !parse_number(size.substr(comma + 1), h) || w < 60 || h < 60 || w > 420 || h > 420) {
        return usage_error("--size takes W,H in millimetres, 60 to 420 each");
      }
      options.page_mm = {w, h};
    } else if (arg == "--no-edited-scans") {
      options.edited_scans = false;
    } else if (dir.empty() && !arg.starts_with("-")) {
      // The first argument that is not an option is the folder; a second one finds dir filled and
      // is refused.
      dir = arg;
    } else {
      return usage_error("unexpected argument " + std::string(arg));
    }
  }
  if (dir.empty()) return usage_error("make needs a folder");
  if (!dpis.empty()) options.dpis = dpis;
  const auto start = std::chrono::steady_clock::now();
  const auto cases = ornivo::corpus::make_corpus(dir, options);
  std::cout << cases.size() << " cases written to " << dir << " in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
  // Output that could not be written, to a full disk for example, counts as trouble.
  return std::cout.flush() ? 0 : 2;
}

int check(const std::vector<std::string_view>& args) {
  ornivo::align::DifferenceSettings settings;
  bool as_json = false;
  std::string only;
  std::string dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--json") {
      as_json = true;
    } else if (arg == "--tolerance" && has_value) {
      // The value is parsed straight into the settings; one out of range is stored there for a
      // moment, but the return keeps it from reaching the engine.
      if (!parse_number(args[++i], settings.tolerance) || settings.tolerance < 0 ||
          settings.tolerance > ornivo::align::kMaxTolerance) {
        return usage_error("--tolerance takes a whole number from 0 to 255");
      }
    } else if (arg == "--only" && has_value) {
      only = args[++i];
    } else if (dir.empty() && !arg.starts_with("-")) {
      dir = arg;
    } else {
      return usage_error("unexpected argument " + std::string(arg));
    }
  }
  if (dir.empty()) return usage_error("check needs a folder");

  std::vector<ornivo::corpus::CaseResult> results;
  bool trouble = false;
  // With --json the lines go to standard error, to show progress.
  std::ostream& lines = as_json ? std::cerr : std::cout;
  for (const ornivo::corpus::CorpusCase& c : ornivo::corpus::read_manifest(dir)) {
    // An empty filter takes every case; otherwise the text may stand anywhere in the id.
    if (!only.empty() && c.id.find(only) == std::string::npos) continue;
    results.push_back(ornivo::corpus::run_case(c, settings));
    const ornivo::corpus::CaseResult& r = results.back();
    // Holds just the columns of fixed layout. snprintf cuts them off at the buffer's size, while
    // the verdict and the regions, which can be long, go to the stream directly.
    char line[256];
    std::string verdict;
    if (!r.error.empty()) {
      verdict = "error: " + r.error;
      // A case the engine refuses does not stop the run: the others are still measured and
      // reported, and only the exit code at the end tells of it.
      trouble = true;
    } else if (c.edit != "none") {
      // Unedited copies have nothing to find and get no verdict; their regions show in the false
      // column.
      verdict = !r.found ? "MISSED" : r.right_kind ? "found" : "found, WRONG KIND";
    }
    std::snprintf(line, sizeof line, "%-44s %5.0f ms %3zu regions %3d false  ", c.id.c_str(),
                  1000 * r.seconds, r.regions.size(), r.false_regions);
    lines << line << verdict;
    for (const auto& region : r.regions) {
      lines << " " << ornivo::align::kind_name(region.kind) << "@" << region.x << "," << region.y
            << "+" << region.width << "x" << region.height;
    }
    // endl flushes, so each line appears as soon as its case is done.
    lines << std::endl;
  }
  if (as_json) {
    std::cout << ornivo::corpus::report_json(results).dump(1) << "\n";
  } else {
    ornivo::corpus::print_report(std::cout, results);
  }
  if (!std::cout.flush()) return 2;
  // Missed edits and unmet goals do not change the exit code; only refused cases and failed output
  // do.
  return trouble ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lives as long as main, so they can be passed on without
  // copies.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return std::cout.flush() ? 0 : 2;
  }
  if (args.empty()) return usage_error("make or check?");
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  // Whatever make or check throws, such as a corpus file that cannot be read, ends here as a
  // message and exit code 2.
  try {
    if (args[0] == "make") return make(rest);
    if (args[0] == "check") return check(rest);
    return usage_error("unknown command " + std::string(args[0]));
  } catch (const std::exception& e) {
    std::cerr << "ornivo-difference-corpus: " << e.what() << "\n";
    return 2;
  }
}
