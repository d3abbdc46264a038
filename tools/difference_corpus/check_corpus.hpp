#pragma once
// Runs the engine's difference finder on the corpus's cases and scores it.

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "align/find_differences.hpp"
#include "difference_corpus/corpus.hpp"

namespace ornivo::corpus {

struct CaseResult {
  CorpusCase c;
  std::vector<align::DifferenceRegion> regions;
  std::string error;   // the engine's failure text; empty when it answered
  double seconds = 0;  // decoding (and aligning), comparing and the search
  // Some region over the edit: touching its box give or take slack_pixels()
  // and reaching no further past it than the grouping distance.
  bool found = false;
  bool right_kind = false;  // and every region over it of an acceptable kind
  int false_regions = 0;    // all other regions (all of them on an unedited copy)
};

// How far outside the edit's box a region may start and still touch it.
int slack_pixels(double dpi);

// Sorts the regions into those over the case's edit and the others.
void score(CaseResult& result, int group_distance);

// Decodes the case's pair as the window would (a scan aligned first),
// compares and searches with `settings`. With `swapped` the compare image is
// the base and the other way round (clean copies only: the frames are the same).
CaseResult run_case(const CorpusCase& c, const align::DifferenceSettings& settings,
                    bool swapped = false);

struct Goal {
  std::string name;
  bool checked = false;  // some case bears on it
  bool met = false;
  std::string figure;
};

std::vector<Goal> goals(const std::vector<CaseResult>& results);

// The table by kind of edit, delivery and resolution, the totals and the goals.
void print_report(std::ostream& out, const std::vector<CaseResult>& results);
nlohmann::json report_json(const std::vector<CaseResult>& results);

}  // namespace ornivo::corpus
