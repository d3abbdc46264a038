/*
 * Runs the difference engine on corpus cases, judges the regions it returns against the known edit
 * boxes and turns the verdicts into a table, totals and goals. run_case() reads and times one case
 * and passes its result to score(), which fills in the found, kind and false-region fields. The
 * reports only read those fields, so a result has to be scored before it is reported.
 * print_report() and report_json() both draw on rows_of() and goals(), and so give the same
 * figures as text and as JSON. A case the engine refuses stays in the counts as one with nothing
 * found.
 */
#include "difference_corpus/check_corpus.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <tuple>

namespace ornivo::corpus {
namespace {

using nlohmann::json;

// Throws if the file cannot be opened. run_case() does not catch it, so a missing corpus file ends
// the whole check, unlike a picture the engine refuses, which becomes the error of its case.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool edited(const CaseResult& r) {
  return r.c.edit != "none";
}

// A dash stands for a share of nothing and avoids dividing by zero. 100.0 makes the division one
// of doubles: 1 of 3 gives "33.3 %".
std::string percent(int part, int whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * part / whole);
  return text;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Rows in the order the manifest first names them, deliveries clean before scan.
using RowKey = std::tuple<std::string, std::string, double>;

// Sums over the cases that share edit, delivery and resolution; the pages are pooled.
struct Row {
  int cases = 0;
  int found = 0;
  int right_kind = 0;
  int false_regions = 0;
  // The most false regions in any single case of the row, which a sum would hide.
  int most_regions = 0;
  double seconds = 0;
};

// Groups the results in a map, whose order is alphabetical, then sorts the rows by rank for
// reading.
std::vector<std::pair<RowKey, Row>> rows_of(const std::vector<CaseResult>& results) {
  std::vector<std::string> edit_order;
  std::map<RowKey, Row> rows;
  for (const CaseResult& r : results) {
    // Keeps the edits in order of first appearance; the position in this list becomes part of the
    // rank.
    if (std::ranges::find(edit_order, r.c.edit) == edit_order.end()) {
      edit_order.push_back(r.c.edit);
    }
    // A key seen for the first time starts as a row of zeros, and the case is counted at once, so
    // no row has zero cases and the means can divide by it.
    Row& row = rows[{r.c.edit, r.c.delivery, r.c.dpi}];
    ++row.cases;
    row.found += r.found;
    row.right_kind += r.right_kind;
    row.false_regions += r.false_regions;
    row.most_regions = std::max(row.most_regions, r.false_regions);
    row.seconds += r.seconds;
  }
  const std::vector<std::string> deliveries = {"clean", "jpeg", "scan"};
  auto rank = [&](const RowKey& key) {
    const auto edit = std::ranges::find(edit_order, std::get<0>(key)) - edit_order.begin();
    // A delivery that is not in the list gets the position after the last one, 3, and sorts behind
    // the known ones.
    const auto delivery = std::ranges::find(deliveries, std::get<1>(key)) - deliveries.begin();
    // Compared from left to right. False sorts before true, so the unedited copies come last; then
    // edit, delivery and resolution decide.
    return std::tuple(std::get<0>(key) == "none", edit, delivery, std::get<2>(key));
  };
  std::vector<std::pair<RowKey, Row>> out(rows.begin(), rows.end());
  std::ranges::sort(out,
                    [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  return out;
}

// Here "clean" means every delivery but "scan", so a JPEG copy counts among the clean ones.
struct Totals {
  int clean_edits = 0, clean_found = 0, clean_right = 0, clean_false = 0;
  int scan_edits = 0, scan_found = 0, scan_right = 0, scan_false = 0;
  int unedited_clean_regions = 0;  // clean and JPEG copies
  int unedited_scans = 0, unedited_scan_regions = 0, most_on_a_scan = 0;
  int errors = 0;
  double seconds = 0, slowest = 0;
  int cases = 0;
};

// Refused cases are counted like the rest. score() leaves them without a find, so a refused edited
// case lowers the share of edits found.
Totals totals_of(const std::vector<CaseResult>& results) {
  Totals t;
  for (const CaseResult& r : results) {
    ++t.cases;
    t.seconds += r.seconds;
    t.slowest = std::max(t.slowest, r.seconds);
    if (!r.error.empty()) ++t.errors;
    const bool scan = r.c.delivery == "scan";
    if (edited(r)) {
      (scan ? t.scan_edits : t.clean_edits) += 1;
      (scan ? t.scan_found : t.clean_found) += r.found;
      (scan ? t.scan_right : t.clean_right) += r.right_kind;
      (scan ? t.scan_false : t.clean_false) += r.false_regions;
    } else if (scan) {
      ++t.unedited_scans;
      t.unedited_scan_regions += r.false_regions;
      // The goal for scans is set per page, so the worst single scan is kept beside the sum.
      t.most_on_a_scan = std::max(t.most_on_a_scan, r.false_regions);
    } else {
      t.unedited_clean_regions += r.false_regions;
    }
  }
  return t;
}

json region_json(const align::DifferenceRegion& r) {
  return {{"x", r.x},           {"y", r.y},
          {"width", r.width},   {"height", r.height},
          {"pixels", r.pixels}, {"kind", std::string(align::kind_name(r.kind))}};
}

}  // namespace

// How far a region may lie from an edit box and still belong to it, growing with resolution but at
// least 2 pixels: 300 dpi gives 4, 150 dpi gives 2, and 72 dpi gives ceil(0.96) = 1, raised to 2.
int slack_pixels(double dpi) {
  return std::max(2, static_cast<int>(std::ceil(4 * dpi / 300)));
}

// Overwrites the three verdict fields from the regions, boxes and kinds in the result. A case with
// an error keeps them at false and 0.
void score(CaseResult& result, int group_distance) {
  result.found = false;
  result.right_kind = false;
  result.false_regions = 0;
  if (!result.error.empty()) return;
  const int slack = slack_pixels(result.c.dpi);
  // The engine may join marks up to the grouping distance apart, so a region may run that much
  // further past the edit than the slack alone.
  const int reach = slack + group_distance;
  bool kinds_right = true;
  for (const align::DifferenceRegion& region : result.regions) {
    const cv::Rect rect(region.x, region.y, region.width, region.height);
    // Over the edit, and not a mark that runs far past it (a region over half
    // the page "finds" every edit and shows none).
    const bool over_edit = std::ranges::any_of(result.c.boxes, [&](const cv::Rect& box) {
      // With a slack of 4, a box at 100,100 of 50x20 becomes 96,96 of 58x28: the origin moves by
      // the slack and the size grows by twice that.
      const cv::Rect near(box.x - slack, box.y - slack, box.width + 2 * slack,
                          box.height + 2 * slack);
      const cv::Rect within(box.x - reach, box.y - reach, box.width + 2 * reach,
                            box.height + 2 * reach);
      // The region must share at least a pixel with the near box, since edges that merely touch
      // have no area, and must lie wholly inside the wider one. Both tests have to hold for the
      // same box. Without boxes nothing passes, so every region is false.
      return (rect & near).area() > 0 && (rect & within) == rect;
    });
    if (!over_edit) {
      ++result.false_regions;
      continue;
    }
    result.found = true;
    const std::string kind(align::kind_name(region.kind));
    // A single region of a wrong kind over the edit settles it for the whole case; later regions
    // cannot make up for it.
    kinds_right = kinds_right && std::ranges::find(result.c.kinds, kind) != result.c.kinds.end();
  }
  // kinds_right starts out true, so without the test for found a missed edit would count as being
  // of the right kind.
  result.right_kind = result.found && kinds_right;
}

// With swapped set, the two pictures trade places, and the expected kinds are adapted in the
// result's own copy of the case; the caller's case is unchanged.
CaseResult run_case(const CorpusCase& c, const align::DifferenceSettings& settings, bool swapped) {
  CaseResult result;
  result.c = c;
  const std::vector<std::uint8_t> base = read_file(swapped ? c.compare : c.base);
  const std::vector<std::uint8_t> compare = read_file(swapped ? c.base : c.compare);
  // The clock starts after both files are read, so the time covers decoding and searching but not
  // the disk.
  const auto start = std::chrono::steady_clock::now();
  // Only scans go through the aligning decoder; clean and JPEG copies are compared as they lie.
  const align::DecodedPairResult pair = c.delivery == "scan"
                                            ? align::decode_aligned_pair(base, compare)
                                            : align::decode_pair(base, compare);
  // Each stage runs only if the one before it succeeded. The first failure leaves its message and
  // no regions.
  if (!pair) {
    result.error = pair.error().message;
  } else if (auto prepared = align::prepare_search(**pair, {}); !prepared) {
    result.error = prepared.error().message;
  } else if (auto found = prepared->search(settings); !found) {
    result.error = found.error().message;
  } else {
    result.regions = std::move(found->regions);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (swapped) {
    for (std::string& kind : result.c.kinds) {
      // Seen from the other side, what was removed is added and the reverse. One expression
      // decides both, so a kind just turned into "added" is not turned back. Other kinds and the
      // boxes stay as they are.
      kind = kind == "removed" ? "added" : kind == "added" ? "removed" : kind;
    }
  }
  // Has to come after the kinds are exchanged, since it compares the regions with them.
  score(result, settings.group_distance);
  return result;
}

// Each goal carries whether there was any case to judge it by. Without that, an empty run would
// meet "every clean edit found" with 0 of 0.
std::vector<Goal> goals(const std::vector<CaseResult>& results) {
  const Totals t = totals_of(results);
  int unedited_clean = 0;
  for (const CaseResult& r : results) unedited_clean += !edited(r) && r.c.delivery != "scan";
  // The 95 % is tested in whole numbers, free of rounding: 19 of 20 gives 1900 >= 1900 and is met,
  // 18 of 19 gives 1800 >= 1805 and is not.
  return {
      {"every clean edit found", t.clean_edits > 0, t.clean_found == t.clean_edits,
       std::to_string(t.clean_found) + " of " + std::to_string(t.clean_edits)},
      {"at least 95 % of scanned edits found", t.scan_edits > 0,
       t.scan_found * 100 >= t.scan_edits * 95,
       std::to_string(t.scan_found) + " of " + std::to_string(t.scan_edits) + ", " +
           percent(t.scan_found, t.scan_edits)},
      {"no region on an unedited clean page or its JPEG re-export", unedited_clean > 0,
       t.unedited_clean_regions == 0, std::to_string(t.unedited_clean_regions) + " regions"},
      {"at most one region on an unedited scan", t.unedited_scans > 0, t.most_on_a_scan <= 1,
       "at most " + std::to_string(t.most_on_a_scan) + " on one scan"},
  };
}

void print_report(std::ostream& out, const std::vector<CaseResult>& results) {
  char line[256];
  out << "\nEdited copies: cases, found (a region over the edit, not reaching past it by more "
         "than\n"
         "the grouping distance), right kind (every region over it of an acceptable kind), false\n"
         "regions (all others), mean time per case.\n";
  std::snprintf(line, sizeof line, "%-24s %-8s %4s %6s %6s %6s %7s %9s\n", "edit", "delivery",
                "dpi", "cases", "found", "kind", "false", "ms/case");
  out << line;
  const auto rows = rows_of(results);
  for (const auto& [key, row] : rows) {
    const auto& [edit, delivery, dpi] = key;
    // The rows are gone through twice, once for the edited copies and once for the unedited ones,
    // whose table has other columns.
    if (edit == "none") continue;
    std::snprintf(line, sizeof line, "%-24s %-8s %4.0f %6d %6d %6d %7d %9.0f\n", edit.c_str(),
                  delivery.c_str(), dpi, row.cases, row.found, row.right_kind, row.false_regions,
                  1000 * row.seconds / row.cases);
    out << line;
  }
  out << "\nUnedited copies: regions found on them (each one false).\n";
  std::snprintf(line, sizeof line, "%-24s %-8s %4s %6s %7s %9s %9s\n", "page", "delivery", "dpi",
                "cases", "regions", "per case", "ms/case");
  out << line;
  for (const auto& [key, row] : rows) {
    const auto& [edit, delivery, dpi] = key;
    if (edit != "none") continue;
    // The row key holds no page, so one line covers all the pages of a delivery and resolution.
    std::snprintf(line, sizeof line, "%-24s %-8s %4.0f %6d %7d %9s %9.0f\n", "(all pages)",
                  delivery.c_str(), dpi, row.cases, row.false_regions,
                  fixed(double(row.false_regions) / row.cases, 2).c_str(),
                  1000 * row.seconds / row.cases);
    out << line;
  }

  const Totals t = totals_of(results);
  out << "\nTotals\n";
  out << "  clean edits:   " << t.clean_found << " of " << t.clean_edits << " found ("
      << percent(t.clean_found, t.clean_edits) << "), " << t.clean_right << " of the right kind, "
      << t.clean_false << " false regions\n";
  out << "  scanned edits: " << t.scan_found << " of " << t.scan_edits << " found ("
      << percent(t.scan_found, t.scan_edits) << "), " << t.scan_right << " of the right kind, "
      << t.scan_false << " false regions\n";
  out << "  unedited:      " << t.unedited_clean_regions << " regions on clean and JPEG copies, "
      << t.unedited_scan_regions << " on " << t.unedited_scans << " scans\n";
  // Unlike a row, the whole run may have no cases, when a filter matches none, so the mean is
  // guarded against dividing by zero.
  out << "  time:          " << fixed(t.seconds, 1) << " s for " << t.cases << " cases, "
      << fixed(t.cases ? 1000 * t.seconds / t.cases : 0, 0) << " ms per case, slowest "
      << fixed(1000 * t.slowest, 0) << " ms\n";
  if (t.errors) out << "  errors:        " << t.errors << " cases the engine refused\n";
  out << "\nGoals\n";
  for (const Goal& goal : goals(results)) {
    const char* verdict = !goal.checked ? "no cases" : goal.met ? "met" : "NOT MET";
    std::snprintf(line, sizeof line, "  %-8s %s (%s)\n", verdict, goal.name.c_str(),
                  goal.checked ? goal.figure.c_str() : "nothing to check");
    out << line;
  }
}

json report_json(const std::vector<CaseResult>& results) {
  json cases = json::array();
  for (const CaseResult& r : results) {
    json entry = {{"id", r.c.id},
                  {"page", r.c.page},
                  {"dpi", r.c.dpi},
                  {"delivery", r.c.delivery},
                  {"edit", r.c.edit},
                  {"found", r.found},
                  {"right_kind", r.right_kind},
                  {"false_regions", r.false_regions},
                  {"seconds", r.seconds},
                  {"regions", json::array()}};
    for (const auto& region : r.regions) entry["regions"].push_back(region_json(region));
    // The key is present only for refused cases, so a reader can test for it.
    if (!r.error.empty()) entry["error"] = r.error;
    cases.push_back(std::move(entry));
  }
  json table = json::array();
  for (const auto& [key, row] : rows_of(results)) {
    table.push_back({{"edit", std::get<0>(key)},
                     {"delivery", std::get<1>(key)},
                     {"dpi", std::get<2>(key)},
                     {"cases", row.cases},
                     {"found", row.found},
                     {"right_kind", row.right_kind},
                     {"false_regions", row.false_regions},
                     {"most_false_regions", row.most_regions},
                     {"seconds", row.seconds}});
  }
  json goal_list = json::array();
  for (const Goal& goal : goals(results)) {
    // A goal without cases is null, neither true nor false, as the text report says "no cases" for
    // it.
    goal_list.push_back({{"goal", goal.name},
                         {"met", goal.checked ? json(goal.met) : json(nullptr)},
                         {"figure", goal.figure}});
  }
  return {{"cases", cases}, {"table", table}, {"goals", goal_list}};
}

}  // namespace ornivo::corpus
