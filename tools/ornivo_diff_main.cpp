// ornivo-diff BASE COMPARE [--tolerance T] [--group PIXELS] [--ignore X,Y,W,H]...
// [--dpi N] [--align] [--json] [--pages LIST] [--offset K] [--report FILE]:
// lists where COMPARE differs from BASE, and how; documents (PDF, multi-page
// TIFF) page by page; with --report, also as the window's HTML report.
// Exits as cmp does: 0 when nothing differs, 1 when something does, 2 on
// trouble.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "align/align_images.hpp"
#include "align/alignment_stages.hpp"
#include "align/difference_stages.hpp"
#include "align/find_differences.hpp"
#include "align/image_resolution.hpp"
#include "decode_for_alignment.hpp"
#include "host/answer_json.hpp"
#include "host/identity.hpp"
#include "page_pairs.hpp"
#include "paged_input.hpp"
#include "platform/atomic_file.hpp"
#include "platform/decoding_start.hpp"
#include "platform/memory_policy.hpp"
#include "platform/read_whole_file.hpp"
#include "platform/silenced_standard_error.hpp"
#include "review/content_hash.hpp"
#include "review/report_writer.hpp"

namespace {

// Compares two images, or two documents page by page, and reports the regions that differ as lines
// or JSON and, if asked, as an HTML report. main reads both files and picks the path:
// compare_documents spreads page pairs over threads, each pair handled by compare_pages, while two
// plain images go through differences. Both paths prepare a search on a decoded pair and run it
// with the same settings, and both cut report crops through region_crops. Options carries the
// parsed command line through all of it. The report is written before the regions are printed, so
// a report that fails leaves standard output empty.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

constexpr std::string_view kUsage = "Usage: ornivo-diff [OPTION]... BASE COMPARE\n";

// A page whose partner the other document lacks counts as a difference.
constexpr std::string_view kUnpaired = "unpaired";

void print_help() {
  std::cout << kUsage
            << "List the regions where the COMPARE image differs from the BASE image.\n"
               "\n"
               "  -t, --tolerance=T   a pixel differs when a channel differs by more than T\n"
               "                        from what the other image has around it, beyond\n"
               "                        the pair's own noise (0 to 255, default 10)\n"
               "  -g, --group=PIXELS  differences at most PIXELS apart form one region\n"
               "                        (0 to 256, default 24)\n"
               "  -i, --ignore=X,Y,W,H  leave out the rectangle of BASE at X,Y, W wide and\n"
               "                        H high (repeatable, at most 100)\n"
               "  -d, --dpi=N         take BASE to be N dots per inch (10 to 10000) instead\n"
               "                        of what the file states, or 300 if it states none\n"
               "  -a, --align         align COMPARE onto BASE first, as the window's\n"
               "                        automatic alignment does; what it leaves uncovered\n"
               "                        is no difference\n"
               "  -j, --json          print one JSON record instead of one line per region\n"
               "  -p, --pages=LIST    compare only these pages of BASE, e.g. 1-5,9 or 3-\n"
               "  -o, --offset=K      page P of BASE goes with page P+K of COMPARE (default 0)\n"
               "      --report=FILE   also write the regions as a report: one HTML file with\n"
               "                        the inputs, the settings and, for every region, its\n"
               "                        crops from BASE, COMPARE and their difference\n"
               "      --help          display this help and exit\n"
               "      --version       output version information and exit\n"
               "\n"
               "Each region is printed as X Y WIDTH HEIGHT PIXELS KIND: its bounding box in\n"
               "BASE pixels, its count of changed pixels and its kind (removed: ink of BASE\n"
               "that COMPARE lacks; added: ink only in COMPARE; changed: both), top to\n"
               "bottom, then left to right. The smallest mark counted is a full stop of\n"
               "6-point type at BASE's resolution.\n"
               "\n"
               "BASE and COMPARE may be documents (PDF, or TIFF of several pages): pages are\n"
               "compared in pairs, PDF pages rendered at --dpi (default 300), and each\n"
               "region's line starts with its page number in BASE: PAGE X Y WIDTH HEIGHT\n"
               "PIXELS KIND. A page without a partner is printed as 'unpaired base PAGE' or\n"
               "'unpaired compare PAGE' and counts as a difference.\n"
               "\n"
               "With --report, a region's crops are cut from BASE, from COMPARE as placed\n"
               "over BASE, and of their difference; the file opens offline and prints.\n"
               "\n"
               "Exit status is 0 if the images do not differ, 1 if they do, 2 if trouble.\n";
}

void print_version() {
  std::cout << "ornivo-diff (Ornivo) " << ornivo::host::kVersion << "\n";
}

// Returns the exit status as well as printing, so a caller can end with `return usage_error(...)`.
int usage_error(std::string_view message) {
  std::cerr << "ornivo-diff: " << message << "\n"
            << kUsage << "Try 'ornivo-diff --help' for more information.\n";
  return kExitTrouble;
}

// Needs the whole text to be one int: "3-", "+3", an empty text and an overflowing number give
// nothing. Negative numbers pass, which --offset relies on.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "X,Y,W,H": four whole numbers; whether they lie in the image is the
// engine's to say.
std::optional<ornivo::align::IgnoreRect> rectangle(std::string_view text) {
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    // The first three fields must be followed by a comma and the fourth must not. "1,2,3" is
    // refused at the third field, "1,2,3,4,5" at the fourth.
    if ((i < 3) == (comma == text.npos)) return std::nullopt;
    const auto number = whole_number(text.substr(0, comma));
    if (!number) return std::nullopt;
    values[i] = *number;
    // Drops the field with its comma: "10,20,30,40" becomes "20,30,40" after the first turn. The
    // last turn empties the text.
    text.remove_prefix(i < 3 ? comma + 1 : text.size());
  }
  return ornivo::align::IgnoreRect{values[0], values[1], values[2], values[3]};
}

// Filled by parse, except for the two hashes, which main adds once the files are read.
struct Options {
  std::vector<std::string> files;
  ornivo::align::DifferenceSettings settings;
  // Empty when not given; each path then finds a resolution of its own.
  std::optional<double> dpi;
  bool align = false;
  bool json = false;
  std::optional<std::string> pages;  // checked once the page count is known
  int offset = 0;
  // Forces the page-by-page path even for two plain images.
  bool paged = false;  // --pages or --offset given
  std::optional<std::string> report;
  // With --report: SHA-256 of the two files as read.
  std::string base_sha256;
  std::string compare_sha256;
};

// Empty on success; otherwise the message for standard error. --help and
// --version are handled by the caller before this runs.
std::string parse(int argc, char** argv, Options& options) {
  // Set by "--", after which names starting with a dash are taken as files.
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An empty argument and a lone "-" count as files too.
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "--align" || arg == "-a") {
      options.align = true;
      continue;
    }
    if (arg == "--json" || arg == "-j") {
      options.json = true;
      continue;
    }
    // Options with a value: --name=V, --name V, -x V.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only long options are split at the equals sign. "-t=5" keeps its whole text as the name and
    // is refused as unrecognized below.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // Where a whole-number option stores its value. It stays null for options whose value is not a
    // plain number, and for unknown ones.
    int* target = nullptr;
    int dpi = 0;
    const bool ignore = name == "--ignore" || name == "-i";
    const bool pages = name == "--pages" || name == "-p";
    const bool report = name == "--report";
    if (name == "--tolerance" || name == "-t") target = &options.settings.tolerance;
    if (name == "--group" || name == "-g") target = &options.settings.group_distance;
    if (name == "--dpi" || name == "-d") target = &dpi;
    if (name == "--offset" || name == "-o") target = &options.offset;
    // Also refuses a value given to a flag: "--json=1" misses the exact match above and has no
    // target here.
    if (target == nullptr && !ignore && !pages && !report) {
      return "unrecognized option '" + std::string(arg) + "'";
    }
    if (!value) {
      if (i + 1 == argc) return "option '" + std::string(name) + "' requires an argument";
      // The next argument is taken whatever it looks like, so "--offset -1" works although -1
      // starts with a dash.
      value = argv[++i];
    }
    if (pages) {
      options.pages = std::string(*value);
      options.paged = true;
      continue;
    }
    if (report) {
      if (value->empty()) return "option '--report' requires a file name";
      options.report = std::string(*value);
      continue;
    }
    // The target's address identifies the option, whichever of its two spellings was used.
    if (target == &options.offset) options.paged = true;
    if (ignore) {
      const auto rect = rectangle(*value);
      if (!rect) {
        return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
               "': X,Y,WIDTH,HEIGHT in whole numbers is expected";
      }
      // Each --ignore adds one rectangle. Their number and place are not checked here but by
      // settings_error and the search.
      options.settings.ignore.push_back(*rect);
      continue;
    }
    // Tolerance and group distance are only checked for being whole numbers at this point;
    // settings_error judges the values before anything is decoded.
    const auto number = whole_number(*value);
    if (!number) {
      return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
             "': a whole number is expected";
    }
    *target = *number;
    // The number goes through a local int because the option itself is an optional double. It is
    // stored only when in range.
    if (target == &dpi) {
      if (dpi < ornivo::align::kMinDeclaredDpi || dpi > ornivo::align::kMaxDeclaredDpi) {
        return "invalid value '" + std::string(*value) + "' for '" + std::string(name) +
               "': a resolution from 10 to 10000 is expected";
      }
      options.dpi = dpi;
    }
  }
  // Files are counted after the loop, so a bad option is reported ahead of a missing or extra
  // file.
  if (options.files.size() < 2) return "missing operand";
  if (options.files.size() > 2) return "extra operand '" + options.files[2] + "'";
  return {};
}

// The report's record of the inputs and settings; the regions follow.
ornivo::review::ReviewRecord report_record(const Options& options, cv::Size base_size,
                                           cv::Size compare_size) {
  namespace review = ornivo::review;
  review::ReviewRecord record;
  // The one time stamp: write_report passes it on, so the record and the page around it agree.
  record.saved_at = review::utc_now_iso();
  // Keeps the file's name without its folders.
  const auto input = [](const std::string& path, const std::string& sha256, cv::Size size) {
    return review::ReviewInput{std::filesystem::path(path).filename().string(),
                               size.width,
                               size.height,
                               sha256,
                               std::nullopt,
                               std::nullopt};
  };
  record.base = input(options.files[0], options.base_sha256, base_size);
  record.compare = input(options.files[1], options.compare_sha256, compare_size);
  record.settings.tolerance = options.settings.tolerance;
  record.settings.group_distance = options.settings.group_distance;
  record.settings.ignore = options.settings.ignore;
  record.settings.aligned = options.align;
  return record;
}

// Writes the report of `record` with its regions' crops; false, after saying
// why, when it cannot be written.
bool write_report(const Options& options, const ornivo::review::ReviewRecord& record,
                  std::span<const ornivo::review::RegionCrops> crops) {
  // The crops are matched to the record's regions by position, so callers must add both in the
  // same order.
  const std::string html =
      ornivo::review::report_html(record, crops, {ornivo::host::kVersion, record.saved_at});
  // The HTML string's bytes are viewed in place, not copied.
  const auto written = ornivo::platform::write_file_atomically(
      *options.report, std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
  if (!written) {
    std::cerr << "ornivo-diff: cannot write the report " << *options.report << ": "
              << written.error() << "\n";
    return false;
  }
  return true;
}

// The crops of every region of one pair, the compare image placed at home in
// the base's frame as the search saw it.
std::expected<std::vector<ornivo::review::RegionCrops>, ornivo::align::CommandError> region_crops(
    const ornivo::align::DecodedPair& pair,
    const std::vector<ornivo::align::DifferenceRegion>& regions) {
  namespace align = ornivo::align;
  std::vector<ornivo::review::RegionCrops> crops;
  // Without regions there is nothing to cut, so the compare image is not placed at all.
  if (regions.empty()) return crops;
  cv::Mat placed;
  try {
    // Placed on a canvas of the base's size, so one region's coordinates cut the same spot from
    // both images. Exceptions from the image work become an ordinary error result.
    placed = align::place_compare(pair.images.compare, {}, pair.images.base.size());
  } catch (...) {
    return std::unexpected(align::CommandError{align::current_failure_text()});
  }
  crops.reserve(regions.size());
  // One crop for each region, in the same order. One failed crop fails the whole call, so a
  // shorter list never reaches the report.
  for (const align::DifferenceRegion& region : regions) {
    auto crop = ornivo::review::crop_region(pair.images.base, placed, region, pair.dpi);
    if (!crop) return std::unexpected(std::move(crop.error()));
    crops.push_back(std::move(*crop));
  }
  return crops;
}

// Decodes (and with --align aligns) the pair, then searches it as the window
// does at the layer's home position; `kept`, when given, receives the pair.
ornivo::align::DifferenceResult differences(
    std::vector<std::uint8_t> base, std::vector<std::uint8_t> compare, const Options& options,
    std::shared_ptr<const ornivo::align::DecodedPair>* kept = nullptr) {
  namespace align = ornivo::align;
  // Checked before decoding, so a bad setting costs no work on large images.
  if (const auto error = align::settings_error(options.settings)) {
    return std::unexpected(align::CommandError{std::string(*error)});
  }
  // Flattening writes a new PNG, which states no resolution: the file's own
  // is read first.
  const std::optional<double> dpi = options.dpi ? options.dpi : align::declared_dpi(base);
  // As the workspace takes files in: transparency onto white.
  base = ornivo::tools::flatten_onto_white(std::move(base));
  compare = ornivo::tools::flatten_onto_white(std::move(compare));
  align::DecodedPairResult pair =
      options.align ? align::decode_aligned_pair(base, compare) : align::decode_pair(base, compare);
  if (!pair) return std::unexpected(std::move(pair.error()));
  // Swapping with an empty temporary frees the encoded files' memory before the search; clear()
  // would keep the capacity.
  std::vector<std::uint8_t>().swap(base);
  std::vector<std::uint8_t>().swap(compare);
  // The decoded pair is shared and const, so a different resolution needs a new object. Copying it
  // copies the cv::Mat headers, which share their pixels, so this is cheap even for large images.
  if (dpi && *dpi != (*pair)->dpi) {
    auto restated = std::make_shared<align::DecodedPair>(**pair);
    restated->dpi = *dpi;
    *pair = std::move(restated);
  }
  const auto prepared = align::prepare_search(**pair, {});
  if (!prepared) return std::unexpected(prepared.error());
  // Shares ownership with the caller, which keeps the pixels alive for the crops after this
  // function returns. It is set before the search, so a caller must still check the result.
  if (kept != nullptr) *kept = *pair;
  return prepared->search(options.settings);
}

// What one pair of pages gives the report: the pages' sizes and the crops.
struct PageReport {
  // The sizes and crops are filled only with --report and after a successful search; otherwise
  // they stay zero and empty.
  cv::Size base_size;
  cv::Size compare_size;
  std::vector<ornivo::review::RegionCrops> crops;
};

// What one pair of pages gave.
struct PageResult {
  // Keeps its default until a worker takes the slot. compare_documents reads a base of 0 here as a
  // pair that was not started.
  ornivo::tools::PagePair pair;
  ornivo::align::DifferenceResult found;
  PageReport report;
};

// One pair of pages: rendered, with --align aligned as the engine aligns two
// images, then searched at the layer's home position; with --report its
// regions' crops are cut while the pages are at hand.
ornivo::align::DifferenceResult compare_pages(const ornivo::tools::PagedInput& base,
                                              const ornivo::tools::PagedInput& compare,
                                              ornivo::tools::PagePair pair, const Options& options,
                                              std::stop_token stop, PageReport& report) {
  namespace align = ornivo::align;
  // Both documents are rendered at one resolution, so that the same print has the same size in
  // pixels on both sides.
  const double render_dpi = options.dpi.value_or(ornivo::document::kDefaultPdfDpi);
  // Pairs hold page numbers from 1, page() counts from 0. The stop token lets a failure on another
  // worker cut the rendering short.
  auto base_page = base.page(pair.base - 1, render_dpi, stop);
  if (!base_page) return std::unexpected(std::move(base_page.error()));
  auto compare_page = compare.page(pair.compare - 1, render_dpi, stop);
  if (!compare_page) return std::unexpected(std::move(compare_page.error()));
  align::DecodedPair decoded;
  decoded.images = {std::move(base_page->image), std::move(compare_page->image)};
  // --dpi wins over what the base page states; the compare page's own resolution is not used.
  decoded.dpi = options.dpi.value_or(base_page->dpi);
  try {
    if (options.align) {
      // Held to the end of this block, so it covers the estimate and both warps.
      const auto reservation = align::reserve_alignment_memory(decoded.images, stop);
      if (!reservation)
        return std::unexpected(align::CommandError{std::string(align::kNotEnoughMemory)});
      auto homography = align::estimate_alignment(decoded.images, stop);
      if (!homography) return std::unexpected(std::move(homography.error()));
      // A mask of the compare page's own area, taken at its original size. It must be made before
      // the next lines replace the compare image with the warped one.
      const cv::Mat own(decoded.images.compare.size(), CV_8U, cv::Scalar(255));
      const cv::Size frame = decoded.images.base.size();
      decoded.images.compare = align::warp_onto_base(decoded.images.compare, *homography, frame);
      // Warped by the same homography as the page: 255 where the page lands, 0 where nothing does.
      // Nearest-neighbour sampling keeps the mask to these two values, while blending would give
      // grey ones along the edge. Without --align the coverage stays empty.
      cv::warpPerspective(own, decoded.compare_coverage, *homography, frame, cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT, cv::Scalar(0));
    }
  } catch (...) {
    return std::unexpected(align::CommandError{align::current_failure_text()});
  }
  const auto prepared = align::prepare_search(decoded, {});
  if (!prepared) return std::unexpected(prepared.error());
  auto found = prepared->search(options.settings);
  // Only the crops outlive this call; both page images are released on return, which keeps a long
  // document from piling up in memory.
  if (found && options.report) {
    report.base_size = decoded.images.base.size();
    report.compare_size = decoded.images.compare.size();
    auto crops = region_crops(decoded, found->regions);
    if (!crops) return std::unexpected(std::move(crops.error()));
    report.crops = std::move(*crops);
  }
  return found;
}

// Writes a JSON array: {2, 5} becomes "[2,5]" and an empty list "[]".
std::string number_list(const std::vector<int>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  return out + "]";
}

// Documents page by page, the pairs shared out to one worker per core; each
// worker holds one pair at a time.
int compare_documents(const ornivo::tools::PagedInput& base,
                      const ornivo::tools::PagedInput& compare, const Options& options) {
  namespace align = ornivo::align;
  // Checked once for the whole run, so bad settings are reported without a page number and before
  // any page is rendered.
  if (const auto error = align::settings_error(options.settings)) {
    std::cerr << "ornivo-diff: " << *error << "\n";
    return kExitTrouble;
  }
  // Stays empty without --pages, which is not the same as an empty list.
  std::optional<std::vector<int>> pages;
  if (options.pages) {
    pages = ornivo::tools::parse_page_list(*options.pages, base.page_count());
    // The list is read against BASE's page count, which is why parse could only store the text.
    if (!pages) {
      return usage_error("invalid value '" + *options.pages +
                         "' for '--pages': page numbers or ranges of BASE (1 to " +
                         std::to_string(base.page_count()) + ") are expected, e.g. 1-5,9");
    }
  }
  // Splits the pages into pairs to compare and pages left alone on either side. With an offset of
  // 2, page 1 of BASE goes with page 3 of COMPARE.
  const ornivo::tools::PagePlan plan =
      ornivo::tools::plan_pages(base.page_count(), compare.page_count(), options.offset, pages);

  // Sized before any thread starts and not resized while they run. A worker writes only to the
  // slot it claimed, so no lock is needed, and the output keeps the plan's order whichever page
  // finishes first.
  std::vector<PageResult> results(plan.pairs.size());
  std::atomic<std::size_t> next{0};
  std::stop_source trouble;
  const auto work = [&] {
    // The stop is tested before a number is claimed, so no new pair starts after a failure. next++
    // hands each index to one worker; it may run past the end, and the size test then ends that
    // worker.
    for (std::size_t i; !trouble.stop_requested() && (i = next++) < results.size();) {
      results[i].pair = plan.pairs[i];
      results[i].found = compare_pages(base, compare, plan.pairs[i], options, trouble.get_token(),
                                       results[i].report);
      // Ends the other workers' loops and, through their tokens, the page they are on.
      if (!results[i].found) trouble.request_stop();
    }
  };
  {
    // Declared before the workers, so it is destroyed after them: the threads are joined first,
    // then standard error comes back. One object covers all threads, since standard error belongs
    // to the whole process.
    const ornivo::platform::SilencedStandardError quiet;
    // hardware_concurrency() may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread works too. With 8 cores and 3 pairs two threads are
    // added; with one pair, or none, no thread is.
    for (unsigned i = 1; i < std::min<std::size_t>(cores, results.size()); ++i) {
      workers.emplace_back(work);
    }
    work();
  }
  // Goes by the plan's order, not by which page failed first in time. The code after this loop
  // reads every `found` without a check, so failures have to be dealt with here.
  for (const PageResult& result : results) {
    // The first failure, not a cancellation it caused on another worker.
    if (result.pair.base != 0 && !result.found &&
        result.found.error().message != ornivo::document::kRenderCancelled) {
      std::cerr << "ornivo-diff: page " << result.pair.base << ": " << result.found.error().message
                << "\n";
      return kExitTrouble;
    }
  }

  if (options.report) {
    // The record has room for one size per input, so the first pair's stands for the document.
    // With no pairs at all it is 0 by 0.
    const PageReport first = results.empty() ? PageReport{} : results.front().report;
    ornivo::review::ReviewRecord record =
        report_record(options, first.base_size, first.compare_size);
    // A page count is recorded only for a real document, not for a plain image compared in page
    // mode.
    if (base.is_document()) record.base.pages = base.page_count();
    if (compare.is_document()) record.compare.pages = compare.page_count();
    std::vector<ornivo::review::RegionCrops> crops;
    // Regions and crops are appended page by page in the same order, which keeps the nth crop with
    // the nth region across the whole document.
    for (PageResult& result : results) {
      for (const align::DifferenceRegion& region : result.found->regions) {
        record.regions.push_back(
            {region, ornivo::review::ReviewState::kOpen, {}, result.pair.base});
      }
      std::ranges::move(result.report.crops, std::back_inserter(crops));
    }
    if (!write_report(options, record, crops)) return kExitTrouble;
  }

  // Pages without a partner make the documents differ even when no pair has a region.
  bool differ = !plan.base_alone.empty() || !plan.compare_alone.empty();
  if (options.json) {
    std::uint64_t changed = 0;
    std::uint64_t counts[3] = {};
    std::string pages_json;
    for (const PageResult& result : results) {
      for (const align::DifferenceRegion& region : result.found->regions) {
        // The kind's numeric value is the index. The output below prints 0 as removed, 1 as added
        // and 2 as changed, so reordering that enumeration would swap the totals.
        ++counts[static_cast<int>(region.kind)];
      }
      changed += result.found->changed_pixels;
      // The pair's record is an object of its own. Its opening brace is cut off and the page
      // numbers are put in front, so {"a":1} becomes {"page":1,"comparePage":3,"a":1}. This needs
      // a record that starts with a brace and has at least one member.
      const std::string record = ornivo::host::difference_record(*result.found);
      pages_json += (pages_json.empty() ? "{" : ",{") +
                    ("\"page\":" + std::to_string(result.pair.base) +
                     ",\"comparePage\":" + std::to_string(result.pair.compare) + ",") +
                    record.substr(1);
    }
    std::cout << "{\"pages\":[" << pages_json
              << "],\"unpaired\":{\"base\":" << number_list(plan.base_alone)
              << ",\"compare\":" << number_list(plan.compare_alone)
              << "},\"changedPixels\":" << changed << ",\"counts\":{\"removed\":" << counts[0]
              << ",\"added\":" << counts[1] << ",\"changed\":" << counts[2] << "}}\n";
  } else {
    for (const PageResult& result : results) {
      for (const auto& region : result.found->regions) {
        std::cout << result.pair.base << ' ' << region.x << ' ' << region.y << ' ' << region.width
                  << ' ' << region.height << ' ' << region.pixels << ' '
                  << align::kind_name(region.kind) << '\n';
      }
    }
    for (const int page : plan.base_alone) std::cout << kUnpaired << " base " << page << '\n';
    for (const int page : plan.compare_alone) std::cout << kUnpaired << " compare " << page << '\n';
  }
  for (const PageResult& result : results) differ = differ || !result.found->regions.empty();
  // Flushed before the test, since a full disk or closed pipe may show only then. Such a failure
  // gives status 2, not a result a script could take as complete.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ornivo-diff: cannot write the regions\n";
    return kExitTrouble;
  }
  return differ ? kExitDifferent : kExitSame;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for ahead of parsing, so help appears even when other arguments are wrong. The search
  // ends at "--", after which the same word is a file name.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      print_help();
      return kExitSame;
    }
    if (std::string_view(argv[i]) == "--version") {
      print_version();
      return kExitSame;
    }
  }
  ornivo::platform::prepare_decoding(argv);
  ornivo::platform::keep_freed_memory_for_reuse();

  Options options;
  if (const std::string trouble = parse(argc, argv, options); !trouble.empty()) {
    return usage_error(trouble);
  }

  std::vector<std::uint8_t> base;
  std::vector<std::uint8_t> compare;
  // BASE is read first, so when both files are unreadable the message names BASE.
  for (auto [path, bytes] :
       {std::pair{&options.files[0], &base}, std::pair{&options.files[1], &compare}}) {
    std::string reason;
    if (!ornivo::platform::read_whole_file(*path, *bytes, reason)) {
      std::cerr << "ornivo-diff: cannot read " << *path << ": " << reason << "\n";
      return kExitTrouble;
    }
  }
  // Hashed now because the bytes are moved away below, and flattening would replace them. Without
  // --report the cost is saved.
  if (options.report) {
    options.base_sha256 = ornivo::review::sha256_hex(base);
    options.compare_sha256 = ornivo::review::sha256_hex(compare);
  }

  // Documents, or pages asked for: page by page. Two images go on as before.
  std::optional<ornivo::tools::PagedInput> paged[2];
  if (options.paged || ornivo::document::document_kind(base) ||
      ornivo::document::document_kind(compare)) {
    for (int i = 0; i < 2; ++i) {
      // The bytes are moved into the opened input, so `base` and `compare` must not be read again
      // until they are refilled below.
      auto opened = ornivo::tools::PagedInput::open(std::move(i == 0 ? base : compare));
      if (!opened) {
        std::cerr << "ornivo-diff: " << options.files[i] << ": " << opened.error().message << "\n";
        return kExitTrouble;
      }
      paged[i] = std::move(*opened);
    }
    // Decided again after opening, as neither input may turn out to be a document. One document is
    // enough for page mode; the other side may be a plain image.
    if (options.paged || paged[0]->is_document() || paged[1]->is_document()) {
      return compare_documents(*paged[0], *paged[1], options);
    }
    // Takes the bytes back out of the opened inputs, so the two-image path gets them without
    // reading the files again.
    base = std::move(paged[0]->image_bytes());
    compare = std::move(paged[1]->image_bytes());
  }

  ornivo::align::DifferenceResult found;
  std::shared_ptr<const ornivo::align::DecodedPair> pair;
  {
    // The block ends before the error check, so the message there is not silenced.
    const ornivo::platform::SilencedStandardError quiet;
    found =
        differences(std::move(base), std::move(compare), options, options.report ? &pair : nullptr);
  }
  if (!found) {
    std::cerr << "ornivo-diff: " << found.error().message << "\n";
    return kExitTrouble;
  }
  // `pair` is set here: its address was passed because a report was asked for, and the search
  // succeeded.
  if (options.report) {
    ornivo::review::ReviewRecord record =
        report_record(options, pair->images.base.size(), pair->images.compare.size());
    // No page number is given, since two plain images have no pages.
    for (const auto& region : found->regions) record.regions.push_back({region, {}, {}, {}});
    auto crops = region_crops(*pair, found->regions);
    // Lets go of the decoded images once the crops are cut, before the HTML is built.
    pair.reset();
    if (!crops) {
      std::cerr << "ornivo-diff: " << crops.error().message << "\n";
      return kExitTrouble;
    }
    if (!write_report(options, record, *crops)) return kExitTrouble;
  }

  // The JSON form prints one record even when nothing differs; the plain form then prints nothing,
  // and only the exit status tells.
  if (options.json) {
    std::cout << ornivo::host::difference_record(*found) << "\n";
  } else {
    for (const auto& region : found->regions) {
      std::cout << region.x << ' ' << region.y << ' ' << region.width << ' ' << region.height << ' '
                << region.pixels << ' ' << ornivo::align::kind_name(region.kind) << '\n';
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ornivo-diff: cannot write the regions\n";
    return kExitTrouble;
  }
  return found->regions.empty() ? kExitSame : kExitDifferent;
}
